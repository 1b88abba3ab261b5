/*
 * Clicks on the arrows and the Up and Down keys of the bound edit all end in Step, which reads the
 * edit, moves by one, clamps and writes back. The edit is looked up by name at each step, while
 * the key filter is placed when the widget is polished, so the name must be set before the window
 * is first shown for the keys to work.
 */
#include "UpDown.h"

#include "WidgetText.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), Up(new QToolButton(this)), Down(new QToolButton(this))
{
    setFocusPolicy(Qt::NoFocus);
    Up->setArrowType(Qt::UpArrow);
    Down->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {Up, Down}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(Up, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(Down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::Step(int direction)
{
    QLineEdit* edit = AssociatedEdit();
    int from = PositionValue;
    if (edit)
        TryStrToInt(EditText(edit), from);
    // The sum is formed in a wider type, since one step up from the largest int would overflow.
    // Clamping follows the step: 900 with a maximum of 600 goes down to 899 and then to 600.
    const long long next = static_cast<long long>(from) + direction;
    PositionValue = static_cast<int>(std::clamp<long long>(next, MinValue, MaxValue));
    if (edit)
        edit->setText(QString::number(PositionValue));
}

// The edit is found once the window is complete: a stored layout may name
// an edit that it creates after the spinner.
bool TUpDown::event(QEvent* event)
{
    if (event->type() == QEvent::Polish)
        WatchAssociatedEdit();
    return QWidget::event(event);
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == WatchedEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::resizeEvent(QResizeEvent* event)
{
    const int half = height() / 2;
    Up->setGeometry(0, 0, width(), half);
    // Down takes the odd pixel: a height of 21 gives 10 and 11.
    Down->setGeometry(0, half, width(), height() - half);
    QWidget::resizeEvent(event);
}

void TUpDown::WatchAssociatedEdit()
{
    QLineEdit* edit = AssociatedEdit();
    if (edit == WatchedEdit)
        return;
    if (WatchedEdit)
        WatchedEdit->removeEventFilter(this);
    WatchedEdit = edit;
    if (edit)
        edit->installEventFilter(this);
}

QLineEdit* TUpDown::AssociatedEdit() const
{
    // A null name would make findChild accept any line edit of the window.
    if (AssociateName.isEmpty())
        return nullptr;
    return window()->findChild<QLineEdit*>(AssociateName);
}
