// The about box of the setup dialog.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/dialog.h"

constexpr const char* kAboutTitle = "About Vorlan";

// The build's date and time as the compiler gives them ("Mmm dd yyyy", "hh:mm:ss").
extern const char kBuildDate[];
extern const char kBuildTime[];

// The three lines of the box: name, version, build date and time; at most 127 characters.
void BuildAboutText(char* out, size_t size);
// Shows the box, owned by the setup dialog, and returns when it is closed.
void ShowAbout(HWND dialog);
