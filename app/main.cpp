// stampqrx: prints designs into engraver jobs, previews jobs and manages the driver's settings.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "app/preview.h"
#include "app/print_cmd.h"
#include "app/serve_cmd.h"
#include "app/settings_cmd.h"
#include "app/setup_cmd.h"

#ifndef STAMPQRX_VERSION
// A build that defines no version still compiles, and --version then answers with this word.
#define STAMPQRX_VERSION "unknown"
#endif

namespace {

// CommandHelp prints this after a row's own help text, so a row that sets `help` should not list
// these two options again.
const char* const kPrinterOptions =
    "  --printer NAME     the printer (default: the profile's default printer)\n"
    "  --port PORT        its port\n";

// Each subcommand adds its row here. Commands with their own --help leave `help` null.
const Command kCommands[] = {
    {"print",
     "print INPUT [-o JOB] [--printer NAME] [--port PORT] [--preset NAME] [--set Key=Value ...] "
     "[--mirror] [--timeout SECONDS]",
     nullptr, RunPrint},
    {"preview", "preview JOB [-o PNG] [--svg SVG]", nullptr, RunPreview},
    {"settings", "settings [--printer NAME] [--port PORT]", nullptr, RunSettings},
    {"setup", "setup [--printer NAME] [--port PORT]",
     "Runs the driver's setup dialog in the terminal and stores the result as the host does when\n"
     "a user confirms it. Exit status 0 when stored, 1 when cancelled.\n",
     RunSetup},
    {"presets",
     "presets [list | save NAME | delete NAME | use NAME] [--printer NAME] [--port PORT]",
     "list shows the named presets (the current one marked *), save NAME stores the current\n"
     "settings under NAME and makes it current, delete NAME removes one, use NAME makes one\n"
     "current (use \"\" goes back to the base settings).\n",
     RunPresets},
    {"caps", "caps [--printer NAME] [--port PORT]",
     "Prints every answer of the driver's device-capabilities query.\n", RunCaps},
    {"serve",
     "serve [--port N] [--listen ADDRESS] [--state DIR] | serve add NAME --device URI [--port "
     "PORT] | serve remove NAME | serve list | serve submit ...",
     nullptr, RunServe},
    {nullptr, nullptr, nullptr, nullptr},
};

// Matches the whole name, case included. The walk ends at the row with a null name, so that row
// must stay last in the table.
const Command* FindCommand(const char* name) {
    for (const Command* c = kCommands; c->name; ++c)
        if (!std::strcmp(name, c->name)) return c;
    return nullptr;
}

// The stream decides the exit status that callers pass straight on: 2 on standard error for a
// wrong call, 0 on standard output for requested help.
int Usage(FILE* out) {
    std::fprintf(out,
                 "usage: stampqrx COMMAND [OPTIONS]\n"
                 "       stampqrx help [COMMAND] | --help | --version\n\ncommands:\n");
    for (const Command* c = kCommands; c->name; ++c) std::fprintf(out, "  %s\n", c->usage);
    std::fprintf(out, "\n'stampqrx COMMAND --help' tells more; 'man stampqrx' tells all.\n");
    return out == stderr ? 2 : 0;
}

bool IsHelp(const char* arg) {
    return !std::strcmp(arg, "-h") || !std::strcmp(arg, "--help");
}

// The help of a command, from its own --help or its row.
int CommandHelp(const Command& c) {
    if (!c.help) {
        // Such a command prints its help itself, so it is run as if the user had typed only
        // --help. The array is writable because `run` takes plain char pointers, and the closing
        // null is not counted in the 1.
        char name[] = "--help";
        char* args[] = {name, nullptr};
        return c.run(1, args);
    }
    std::printf("usage: stampqrx %s\n\n%s\n%s", c.usage, c.help, kPrinterOptions);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "stampqrx: no command given\n");
        return Usage(stderr);
    }
    const char* first = argv[1];
    if (!std::strcmp(first, "--version") || !std::strcmp(first, "-V")) {
        std::printf("stampqrx %s\n", STAMPQRX_VERSION);
        return 0;
    }
    if (IsHelp(first) || !std::strcmp(first, "help")) {
        // Only the word `help` takes a command name: `help setup` goes on to the lookup, while
        // `--help setup` and a bare `help` show the general list.
        if (argc < 3 || !std::strcmp(first, "-h") || !std::strcmp(first, "--help"))
            return Usage(stdout);
        const Command* c = FindCommand(argv[2]);
        if (!c) {
            std::fprintf(stderr, "stampqrx: help: no command '%s'\n", argv[2]);
            return Usage(stderr);
        }
        return CommandHelp(*c);
    }
    const Command* c = FindCommand(first);
    if (!c) {
        std::fprintf(stderr, "stampqrx: unknown command '%s'\n", first);
        return Usage(stderr);
    }
    // Rows without help text skip this scan, so --help reaches their own parser. For the others it
    // wins in any position: `setup --printer --help` prints help and does not take --help as the
    // printer's name.
    if (c->help)
        for (int i = 2; i < argc; ++i)
            if (IsHelp(argv[i])) return CommandHelp(*c);
    // The program and command names are dropped, so a command finds its first own argument at
    // argv[0]: `presets use Wood` arrives with argc 2.
    return c->run(argc - 2, argv + 2);
}
