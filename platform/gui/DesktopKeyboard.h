#pragma once

#include <QObject>

class QEvent;

// The keys of the desktop the forms were laid out for, for every window of
// the application while the object lives: Enter on a focused push button
// presses it, and Alt with a character in an edit types nothing. Qt would
// press only a dialog's default button and would type the character when no
// shortcut takes it. GUI thread only.
class TDesktopKeyboard final : public QObject {
public:
    TDesktopKeyboard();
    ~TDesktopKeyboard() override;
    TDesktopKeyboard(const TDesktopKeyboard&) = delete;
    TDesktopKeyboard& operator=(const TDesktopKeyboard&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
