#pragma once

#include "SysUtils.h"

#include <QLineEdit>
#include <QString>

// The program's text meets the widgets' text only through these.
inline QString ToQString(const AnsiString& text)
{
    return QString::fromStdString(text);
}

inline AnsiString EditText(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

inline void SetEditText(QLineEdit* edit, const AnsiString& text)
{
    edit->setText(ToQString(text));
}
