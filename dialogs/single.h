#pragma once

#include "DialogForm.h"

#include <memory>

namespace Ui {
class TfrmSingle;
}

// Fetches one tile by column, row and zoom into a chosen folder, with the main
// window's proxy settings and tile version. Lives in the GUI thread; the
// request runs on a thread of its own while the click waits for it.
class TfrmSingle final : public TDialogForm {
public:
    explicit TfrmSingle(QWidget* owner = nullptr);
    ~TfrmSingle() override;

    void Button1Click();
    void Button2Click();

private:
    std::unique_ptr<Ui::TfrmSingle> ui;
};

extern TfrmSingle* frmSingle;
