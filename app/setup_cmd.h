// `stampqrx setup`, `stampqrx presets` and `stampqrx caps`: the setup dialog at the terminal, the
// named presets, and what the device offers.
#pragma once
#include <string>
#include <vector>

int RunSetup(int argc, char** argv);
int RunPresets(int argc, char** argv);
int RunCaps(int argc, char** argv);

// Takes --printer and --port from the arguments and fills what is missing as the host would.
// Other arguments are left in `rest`. False (with a message) on a bad option.
bool TakePrinterOptions(const char* command, int argc, char** argv, std::string& printer,
                        std::string& port, std::vector<std::string>& rest);
