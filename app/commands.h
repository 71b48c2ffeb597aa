// Subcommands of the stampqrx front end. Each takes the arguments after its name and returns the
// process exit status.
#pragma once

struct Command {
    const char* name;
    const char* usage;
    const char* help;  // what the command does, for --help; null when it answers --help itself
    int (*run)(int argc, char** argv);
};
