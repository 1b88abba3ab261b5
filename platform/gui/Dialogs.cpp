/*
 * Both kinds of box go through one helper, which hands a record to the installed recorder and
 * returns at once, or else blocks in a real modal box until the user dismisses it.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace {

TMessageBoxRecorder& Recorder()
{
    // Built on first use, so the order of static initialisation does not matter.
    static TMessageBoxRecorder recorder;
    return recorder;
}

void ShowBox(const AnsiString& text, bool errorIcon)
{
    const QString caption = QApplication::applicationDisplayName();
    if (Recorder()) {
        Recorder()({caption.toStdString(), text, errorIcon});
        return;
    }
    QMessageBox box(errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

} // namespace

void SetMessageBoxRecorder(TMessageBoxRecorder recorder)
{
    Recorder() = std::move(recorder);
}

void ShowMessage(const AnsiString& text)
{
    ShowBox(text, false);
}

void ShowErrorBox(const AnsiString& message)
{
    ShowBox(message, true);
}
