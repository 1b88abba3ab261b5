#pragma once

#include <QDialog>

class QKeyEvent;

// The platform's form for dialogs: a fixed dialog border with a title, a
// system menu and a close box, no minimise or maximise box. A modal form stays
// above its owner; a modeless form is an ordinary top-level window that its
// owner can cover, still owned by it and gone with it. Escape presses no
// button, as on a form without a cancel button.
class TDialogForm : public QDialog {
public:
    enum class TShowing { Modal, Modeless };

    TDialogForm(QWidget* owner, TShowing showing);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
