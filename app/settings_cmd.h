// `stampqrx settings`: the settings record the driver builds for a printer and port, field by
// field, and the WIN.INI section behind it.
#pragma once

int RunSettings(int argc, char** argv);
