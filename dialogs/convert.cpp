/*
 * A click on Button1 parses three edits, runs the numbers through DmsToDegrees and shows the
 * result in a fourth.
 */
#include "convert.h"

#include "Dialogs.h"
#include "Guard.h"
#include "SysUtils.h"
#include "WidgetText.h"
#include "ui_TfrmConvert.h"

#include <exception>

TfrmConvert* frmConvert = nullptr;

namespace {

// The nearest extended values of 1/60 and 1/3600.
constexpr long double r60 = 1.0L / 60;
constexpr long double r3600 = 1.0L / 3600;

// Seconds and the result are single precision, the sum extended.
float DmsToDegrees(int degrees, int minutes, float seconds) {
    // For 30, 15 and 36 this adds 30, 0.25 and 0.01, giving 30.26.
    const long double sum = (static_cast<long double>(degrees) + minutes * r60) + r3600 * seconds;
    return static_cast<float>(sum);
}

} // namespace

TfrmConvert::TfrmConvert(QWidget* owner)
    : TDialogForm(owner, TShowing::Modeless), ui(std::make_unique<Ui::TfrmConvert>()) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    connect(ui->Button1, &QPushButton::clicked, this, Guarded(this, &TfrmConvert::Button1Click));
}

// Defined here, where ui_TfrmConvert.h makes the type complete, because unique_ptr must be able to
// delete it.
TfrmConvert::~TfrmConvert() = default;

void TfrmConvert::Button1Click() {
    int degrees = 0;
    int minutes = 0;
    float seconds = 0;
    try {
        degrees = StrToInt(EditText(ui->Edit1));
        minutes = StrToInt(EditText(ui->Edit2));
        seconds = static_cast<float>(Atof(CommaAsDecimalPoint(EditText(ui->Edit3))));
    } catch (const std::exception&) {
        // A standard exception from the parsing ends here, before Edit4 is touched, so it keeps
        // its earlier text.
        ShowMessage("Input Error.");
        return;
    }
    ui->Edit4->setText(QString::fromStdString(FloatToStr(DmsToDegrees(degrees, minutes, seconds))));
}
