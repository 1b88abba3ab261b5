/*
 * Two auto-repeating arrow buttons and the Up and Down keys all end in one step routine, which
 * rereads the associated edit, moves by one, clamps the result and writes it back.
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
    setFocusPolicy(Qt::TabFocus);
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
    // Widened before adding, so a step up from the largest int cannot overflow; the clamp then
    // brings the result back into int range.
    const long long next = static_cast<long long>(from) + direction;
    PositionValue = static_cast<int>(std::clamp<long long>(next, MinValue, MaxValue));
    if (edit)
        edit->setText(QString::number(PositionValue));
}

void TUpDown::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up)
        Step(+1);
    else if (event->key() == Qt::Key_Down)
        Step(-1);
    else
        QWidget::keyPressEvent(event);
}

void TUpDown::resizeEvent(QResizeEvent* event)
{
    const int half = height() / 2;
    Up->setGeometry(0, 0, width(), half);
    // The lower button takes the odd pixel: a height of 21 gives 10 above and 11 below.
    Down->setGeometry(0, half, width(), height() - half);
    QWidget::resizeEvent(event);
}

QLineEdit* TUpDown::AssociatedEdit() const
{
    if (AssociateName.isEmpty())
        return nullptr;
    // Looked up at each step, so the edit may be created after the spinner.
    return window()->findChild<QLineEdit*>(AssociateName);
}
