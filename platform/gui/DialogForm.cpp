#include "DialogForm.h"

#include <QKeyEvent>

TDialogForm::TDialogForm(QWidget* owner, TShowing showing) : QDialog(owner)
{
    // Only a dialog-type window is kept above its owner by the window manager.
    const Qt::WindowType kind = showing == TShowing::Modal ? Qt::Dialog : Qt::Window;
    setWindowFlags(kind | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
}

void TDialogForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
