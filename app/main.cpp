// stampqrx: prints designs into engraver jobs, previews jobs and manages the driver's settings.
#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "app/preview.h"
#include "app/print_cmd.h"
#include "app/profile_lock.h"
#include "app/serve_cmd.h"
#include "app/settings_cmd.h"
#include "app/setup_cmd.h"

namespace {
// Each subcommand adds its row here.
const Command kCommands[] = {
    {"print",
     "print INPUT [-o JOB] [--printer NAME] [--port PORT] [--preset NAME] [--set Key=Value ...] "
     "[--mirror]",
     RunPrint},
    {"preview", "preview JOB [-o PNG] [--svg SVG]", RunPreview},
    {"settings", "settings [--printer NAME] [--port PORT]", RunSettings},
    {"setup", "setup [--printer NAME] [--port PORT]", RunSetup},
    {"presets",
     "presets [list | save NAME | delete NAME | use NAME] [--printer NAME] [--port PORT]",
     RunPresets},
    {"caps", "caps [--printer NAME] [--port PORT]", RunCaps},
    {"serve",
     "serve [--port N] [--listen ADDRESS] [--state DIR] | serve add NAME --device URI [--port "
     "PORT] "
     "| serve remove NAME | serve list | serve submit ...",
     RunServe},
    {nullptr, nullptr, nullptr},
};

int Usage(FILE* out) {
    std::fprintf(out, "usage: stampqrx COMMAND [OPTIONS]\n\ncommands:\n");
    for (const Command* c = kCommands; c->name; ++c) std::fprintf(out, "  %s\n", c->usage);
    return out == stderr ? 2 : 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(stderr);
    if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") ||
        !std::strcmp(argv[1], "help"))
        return Usage(stdout);
    for (const Command* c = kCommands; c->name; ++c) {
        if (std::strcmp(argv[1], c->name)) continue;
        // Commands that store settings hold the profile's lock, as the printer server's jobs do.
        if (!std::strcmp(c->name, "presets") || !std::strcmp(c->name, "settings")) {
            int status = 0;
            WithProfileLock([&] { status = c->run(argc - 2, argv + 2); });
            return status;
        }
        return c->run(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "stampqrx: unknown command '%s'\n", argv[1]);
    return Usage(stderr);
}
