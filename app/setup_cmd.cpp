// stampqrx setup [--printer NAME] [--port PORT]
#include "app/setup_cmd.h"

#include <unistd.h>

#include <cstdio>

#include "app/options.h"
#include "print/printer.h"
#include "app/terminal_dialog.h"
#include "driver/entry_points.h"
#include "settings/devmode.h"

bool TakePrinterOptions(const char* command, int argc, char** argv, std::string& printer,
                        std::string& port, std::vector<std::string>& rest) {
    bool error = false;
    // Arguments that are not one of the two options go to rest in their order, and the caller
    // decides whether they are errors.
    for (int i = 0; i < argc && !error; ++i) {
        if (TakeOption(argc, argv, i, "--printer", printer, error)) continue;
        if (TakeOption(argc, argv, i, "--port", port, error)) continue;
        rest.push_back(argv[i]);
    }
    // ResolvePrinter is skipped on a bad option, so printer and port are only complete after a
    // true return.
    if (error) return false;
    ResolvePrinter(printer, port);
    return true;
}

int RunSetup(int argc, char** argv) {
    std::string printer, port;
    std::vector<std::string> rest;
    if (!TakePrinterOptions("setup", argc, argv, printer, port, rest) || !rest.empty()) {
        if (!rest.empty())
            std::fprintf(stderr, "stampqrx setup: unexpected argument '%s'\n", rest[0].c_str());
        std::fprintf(stderr, "usage: stampqrx setup [--printer NAME] [--port PORT]\n");
        return 2;
    }
    // Both ends are tested because keys are read from one and the screen is drawn on the other; a
    // pipe on either side would break the dialog.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(
            stderr,
            "stampqrx setup: the setup dialog needs a terminal on standard input and output; "
            "use 'stampqrx presets' or edit the profile instead\n");
        return 2;
    }
    int16_t result;
    {
        // The inner block ends before any result is printed. Leaving it restores the normal
        // screen, and text written earlier would vanish with the dialog's screen.
        TerminalDialogUser user(STDIN_FILENO, STDOUT_FILENO);
        if (!user.ready()) {
            std::fprintf(stderr, "stampqrx setup: could not set up the terminal\n");
            return 1;
        }
        // Declared after user, so it is destroyed first and user outlives its time as the
        // installed dialog user.
        ScopedDialogUser installed(user);
        // As DEVICEMODE does, with the result kept: prompt, and store when confirmed.
        result = EXTDEVICEMODE(0, 0, nullptr, printer.c_str(), port.c_str(), nullptr, nullptr,
                               DM_PROMPT | DM_UPDATE);
    }
    if (result == 1) {
        std::printf("Settings of %s on %s stored.\n", printer.c_str(), port.c_str());
        return 0;
    }
    // Cancelling exits with 1, so a script can tell it from stored settings.
    if (result == 2) {
        std::printf("Cancelled; nothing stored.\n");
        return 1;
    }
    std::fprintf(stderr, "stampqrx setup: the setup dialog could not be shown (%d)\n", result);
    return 1;
}
