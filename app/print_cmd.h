#pragma once

// stampqrx print: prints a design into engraver jobs.
int RunPrint(int argc, char** argv);
