#pragma once

#include "DialogForm.h"

#include <memory>

namespace Ui {
class TfrmAbout;
}

// The About box: shows the main window's caption, homepage and e-mail
// address, refreshed at every showing; the two addresses open through the
// shell. GUI thread only; holds no data of its own.
class TfrmAbout final : public TDialogForm {
public:
    explicit TfrmAbout(QWidget* owner = nullptr);
    ~TfrmAbout() override;

    void FormShow();
    void Label4Click();
    void Label7Click();
    void bLaterClick();

protected:
    void showEvent(QShowEvent* event) override;
    // The two address labels act on a click.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmAbout> ui;
};

extern TfrmAbout* frmAbout;
