#include "Unit2.h"

#include "ui_TfrmAbout.h"

TfrmAbout* frmAbout = nullptr;

TfrmAbout::TfrmAbout(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TfrmAbout>()) {
    ui->setupUi(this);
    connect(ui->bLater, &QPushButton::clicked, this, &TfrmAbout::bLaterClick);
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmAbout::FormShow() {}

void TfrmAbout::Label4Click() {}

void TfrmAbout::Label7Click() {}

void TfrmAbout::bLaterClick() { close(); }
