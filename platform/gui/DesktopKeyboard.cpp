#include "DesktopKeyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {

bool IsEnter(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

// Alt with Ctrl is AltGr on some keyboards, which does type its character.
bool IsAltWithCharacter(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers();
    return modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::ControlModifier) &&
           !key.text().isEmpty() && key.text().front().isPrint();
}

} // namespace

TDesktopKeyboard::TDesktopKeyboard()
{
    QApplication::instance()->installEventFilter(this);
}

TDesktopKeyboard::~TDesktopKeyboard()
{
    QApplication::instance()->removeEventFilter(this);
}

// A key event goes to the focus widget first, so the watched object is the
// focused button or edit.
bool TDesktopKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (auto* button = qobject_cast<QPushButton*>(watched); button && IsEnter(key)) {
        button->click();
        return true;
    }
    if (qobject_cast<QLineEdit*>(watched) && IsAltWithCharacter(key))
        return true;
    return QObject::eventFilter(watched, event);
}
