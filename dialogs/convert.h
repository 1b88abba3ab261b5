#pragma once

#include "DialogForm.h"

#include <memory>

namespace Ui {
class TfrmConvert;
}

// Degrees-minutes-seconds to decimal degrees; modeless, always on top.
// Lives in the GUI thread and touches nothing outside its own controls.
class TfrmConvert final : public TDialogForm {
public:
    explicit TfrmConvert(QWidget* owner = nullptr);
    ~TfrmConvert() override;

    void Button1Click();

private:
    std::unique_ptr<Ui::TfrmConvert> ui;
};

extern TfrmConvert* frmConvert;
