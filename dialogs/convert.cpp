#include "convert.h"

#include "SysUtils.h"
#include "ui_TfrmConvert.h"

TfrmConvert* frmConvert = nullptr;

namespace {

// The nearest extended values of 1/60 and 1/3600.
constexpr long double r60 = 1.0L / 60;
constexpr long double r3600 = 1.0L / 3600;

// Seconds and the result are single precision, the sum extended.
float DmsToDegrees(int degrees, int minutes, float seconds) {
    const long double sum = (static_cast<long double>(degrees) + minutes * r60) + r3600 * seconds;
    return static_cast<float>(sum);
}

AnsiString TextOf(const QLineEdit* edit) { return edit->text().toStdString(); }

} // namespace

TfrmConvert::TfrmConvert(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TfrmConvert>()) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    connect(ui->Button1, &QPushButton::clicked, this, &TfrmConvert::Button1Click);
}

TfrmConvert::~TfrmConvert() = default;

void TfrmConvert::Button1Click() {
    const int degrees = StrToInt(TextOf(ui->Edit1));
    const int minutes = StrToInt(TextOf(ui->Edit2));
    const float seconds = static_cast<float>(Atof(TextOf(ui->Edit3)));
    const float result = DmsToDegrees(degrees, minutes, seconds);
    ui->Edit4->setText(QString::fromStdString(FloatToStr(result)));
}
