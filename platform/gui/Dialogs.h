#pragma once

#include "SysUtils.h"

#include <functional>

// What a message box would have shown; tests record these instead of blocking.
struct TMessageBoxRecord {
    AnsiString Caption;
    AnsiString Text;
    bool ErrorIcon = false;
};
using TMessageBoxRecorder = std::function<void(const TMessageBoxRecord&)>;

// While a recorder is set, every box goes to it instead of the screen; an
// empty recorder restores the real boxes.
void SetMessageBoxRecorder(TMessageBoxRecorder recorder);

// A modal box with one OK button, the application title as caption, no icon.
void ShowMessage(const AnsiString& text);
// The error box: application title, error icon, OK button, the message.
void ShowErrorBox(const AnsiString& message);
