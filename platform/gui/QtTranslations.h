#pragma once

#include <QTranslator>

// Qt's own texts (the file dialogs, the message boxes' buttons, the edits'
// menus) in the language of the system locale, from Qt's installed
// translations, for the life of the object. The program's own texts are not
// Qt's and stay as they are; without a translation Qt's texts stay English.
class TQtTranslations final {
public:
    TQtTranslations();

private:
    // Removes itself from the application when destroyed.
    QTranslator Translator;
};
