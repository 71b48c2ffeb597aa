// Small command-line helpers shared by the subcommands.
#pragma once
#include <string>

// When argv[i] is `--name VALUE` or `--name=VALUE`, stores VALUE, advances i past it and answers
// true. A missing value is reported on standard error and sets `error`.
bool TakeOption(int argc, char** argv, int& i, const char* name, std::string& value, bool& error);
