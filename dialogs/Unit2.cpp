/*
 * Fills the About box from the main window and opens its homepage or mail address on a click. Each
 * showing runs FormShow, which copies the texts from Form1, so Form1 must exist by then. Clicks on
 * the two labels arrive through eventFilter, which the constructor installs on both.
 */
#include "Unit2.h"

#include "Guard.h"
#include "Shell.h"
#include "Unit1.h"
#include "ui_TfrmAbout.h"

#include <QMouseEvent>

TfrmAbout* frmAbout = nullptr;

namespace {

// The type is tested first because the cast is valid only for a mouse event.
bool IsLeftClick(const QEvent* event) {
    return event->type() == QEvent::MouseButtonRelease &&
           static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

void ShowSizedToText(QLabel* label, const AnsiString& text) {
    label->setText(QString::fromStdString(text));
    // The label's area is what reacts to clicks, so it is fitted to the new text.
    label->adjustSize();
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* owner)
    : TDialogForm(owner, TShowing::Modal), ui(std::make_unique<Ui::TfrmAbout>()) {
    ui->setupUi(this);
    ui->Label4->installEventFilter(this);
    ui->Label7->installEventFilter(this);
    connect(ui->bLater, &QPushButton::clicked, this, Guarded(this, &TfrmAbout::bLaterClick));
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    RunGuarded([this] { FormShow(); });
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (IsLeftClick(event)) {
        if (watched == ui->Label4)
            RunGuarded([this] { Label4Click(); });
        else if (watched == ui->Label7)
            RunGuarded([this] { Label7Click(); });
    }
    // The event is passed on even after a click was handled, so the label still receives it.
    return TDialogForm::eventFilter(watched, event);
}

void TfrmAbout::FormShow() {
    ShowSizedToText(ui->Label4, Form1->HomepageUrl);
    ShowSizedToText(ui->Label7, Form1->MailUrl);
    ui->Label3->setText(Form1->windowTitle());
}

// The addresses are read again at the click, not taken from the labels.
void TfrmAbout::Label4Click() { ShellOpen(Form1->HomepageUrl); }

void TfrmAbout::Label7Click() { ShellOpen(Form1->MailUrl); }

void TfrmAbout::bLaterClick() { close(); }
