// stampqrx serve: the engraver as a network printer.
#pragma once

int RunServe(int argc, char** argv);
