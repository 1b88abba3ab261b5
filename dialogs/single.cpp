#include "single.h"

#include "ui_TfrmSingle.h"

TfrmSingle* frmSingle = nullptr;

TfrmSingle::TfrmSingle(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TfrmSingle>()) {
    ui->setupUi(this);
    connect(ui->Button1, &QPushButton::clicked, this, &TfrmSingle::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TfrmSingle::Button2Click);
}

TfrmSingle::~TfrmSingle() = default;

void TfrmSingle::Button1Click() {}

void TfrmSingle::Button2Click() {}
