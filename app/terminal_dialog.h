// A person at a terminal plays the user of the host's modal dialogs: the live dialog is drawn from
// its template's positions, and keys become the user's actions on its controls.
//
// Keys: Tab and Shift-Tab (or Up and Down) move between controls; Space presses a button, checks a
// box or chooses a radio button; Enter presses the focused push button, elsewhere the default one;
// Esc is Cancel. Text fields take typing, Backspace, Delete, Left, Right, Home and End. Scroll bars
// step with Left and Right, page with PgUp and PgDn, and go to their ends with Home and End. In a
// combo box Up and Down choose the previous or next item. Alt with an underlined letter presses
// that button.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "host/dialog.h"

class TerminalDialogUser : public DialogUser {
  public:
    // `in` and `out` are the terminal's file descriptors; `in` must be a terminal. While the object
    // lives the terminal is in raw mode on its alternate screen, and message boxes show on it.
    TerminalDialogUser(int in, int out);
    ~TerminalDialogUser() override;
    TerminalDialogUser(const TerminalDialogUser&) = delete;
    TerminalDialogUser& operator=(const TerminalDialogUser&) = delete;

    // False when the terminal could not be set up.
    bool ready() const { return ready_; }
    // Draws the dialog, waits for one key and acts on it; false when the input has ended.
    bool Act(HWND dialog) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    bool ready_ = false;
};
