// Subcommands of the stampqrx front end. Each takes the arguments after its name and returns the
// process exit status.
#pragma once

struct Command {
    const char* name;
    const char* usage;
    int (*run)(int argc, char** argv);
};
