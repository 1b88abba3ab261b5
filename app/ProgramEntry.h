#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

// The application's forms, owned from their creation to the end of the run:
// destroyed in the reverse order of their creation, each global then cleared.
// The first form created is the main window and owns the dialogs' windows.
class TApplicationForms {
public:
    TApplicationForms() = default;
    ~TApplicationForms();
    TApplicationForms(const TApplicationForms&) = delete;
    TApplicationForms& operator=(const TApplicationForms&) = delete;

    // Constructs a form and stores it in its global.
    template <class TForm>
    void CreateForm(TForm*& global)
    {
        auto form = std::make_unique<TForm>(MainForm());
        global = form.get();
        Forms.push_back({std::move(form), [&global] { global = nullptr; }});
    }

    QWidget* MainForm() const { return Forms.empty() ? nullptr : Forms.front().Form.get(); }

private:
    struct TOwnedForm {
        std::unique_ptr<QWidget> Form;
        std::function<void()> ClearGlobal;
    };
    std::vector<TOwnedForm> Forms;
};

using TFormCreation = std::function<void(TApplicationForms&)>;

// The stored layouts name Windows fonts; narrow sans faces stand in for them
// where they are missing, so that the texts keep within the stored geometry.
void SubstituteLayoutFonts();

// Form1, frmAbout, frmConvert, frmOptions, frmSingle, in this order.
std::vector<TFormCreation> StartupFormCreations();

// The start-up within a running application object: the title, Qt's texts in
// the system's language, the desktop's keys, the forms in the given order, the
// main window shown, the message loop. A failure while
// the forms are created shows the error box once and skips the loop. 0 always.
int RunApplication(const std::vector<TFormCreation>& creations, const std::function<int()>& messageLoop);

// The program's entry: the application object, the HTTP layer, then
// RunApplication with the program's forms and the message loop. 0 always.
int ProgramEntry(int argc, char** argv);
