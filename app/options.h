// Small command-line helpers shared by the subcommands.
#pragma once
#include <string>

// When argv[i] is `--name VALUE` or `--name=VALUE`, stores VALUE, advances i past it and answers
// true. A missing value is reported on standard error and sets `error`.
bool TakeOption(int argc, char** argv, int& i, const char* name, std::string& value, bool& error);

// Text in the host's ANSI character set (Latin-1 here) as UTF-8, for the terminal.
std::string AnsiToUtf8(const char* text);
