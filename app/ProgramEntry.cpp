/*
 * Brings the GUI up, runs it and takes it down. ProgramEntry builds the QApplication before any
 * other Qt object, then hands RunApplication the form creators and the event loop as callables.
 * The creators run in order against one TApplicationForms, whose destructor removes the forms when
 * RunApplication returns.
 */
#include "ProgramEntry.h"

#include "DesktopKeyboard.h"
#include "Guard.h"
#include "IdHTTP.h"
#include "QtTranslations.h"
#include "Unit1.h"
#include "Unit2.h"
#include "UnitOptions.h"
#include "convert.h"
#include "single.h"

#include <QApplication>
#include <QFont>

#include <ranges>

namespace {

const QString ApplicationTitle = QStringLiteral("Tessellane");

} // namespace

void SubstituteLayoutFonts()
{
    const QStringList narrowFaces{QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed")};
    for (const QString& family : {QStringLiteral("Tahoma"), QStringLiteral("MS Sans Serif")})
        QFont::insertSubstitutions(family, narrowFaces);
}

TApplicationForms::~TApplicationForms()
{
    // The first form is the owner passed to the later ones. A QWidget deletes its children, so
    // going front to back could delete a dialog twice.
    for (TOwnedForm& owned : std::views::reverse(Forms)) {
        // The global keeps its address while the form's destructor runs.
        owned.Form.reset();
        owned.ClearGlobal();
    }
}

std::vector<TFormCreation> StartupFormCreations()
{
    return {
        [](TApplicationForms& forms) { forms.CreateForm(Form1); },
        [](TApplicationForms& forms) { forms.CreateForm(frmAbout); },
        [](TApplicationForms& forms) { forms.CreateForm(frmConvert); },
        [](TApplicationForms& forms) { forms.CreateForm(frmOptions); },
        [](TApplicationForms& forms) { forms.CreateForm(frmSingle); },
    };
}

int RunApplication(const std::vector<TFormCreation>& creations, const std::function<int()>& messageLoop)
{
    // The title is the application's name only: a display name set of its own
    // would be appended to every window caption on Linux desktops.
    QApplication::setApplicationName(ApplicationTitle);
    SubstituteLayoutFonts();
    // Declared before the forms, so both outlive them.
    const TQtTranslations translations;
    const TDesktopKeyboard keyboard;

    TApplicationForms forms;
    // Stays false when a creator throws.
    bool created = false;
    RunGuarded([&] {
        for (const TFormCreation& create : creations)
            create(forms);
        created = true;
    });
    // An empty creation list sets created but leaves MainForm null.
    if (created && forms.MainForm()) {
        RunGuarded([&] {
            forms.MainForm()->show();
            messageLoop();
        });
    }
    return 0;
}

int ProgramEntry(int argc, char** argv)
{
    QApplication application(argc, argv);
    InitHttpLayer();
    return RunApplication(StartupFormCreations(), [] { return QApplication::exec(); });
}
