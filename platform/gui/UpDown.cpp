#include "UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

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
    const int next = PositionValue + direction;
    if (next < MinValue || next > MaxValue)
        return;
    PositionValue = next;
    if (QLineEdit* edit = AssociatedEdit())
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
    Down->setGeometry(0, half, width(), height() - half);
    QWidget::resizeEvent(event);
}

QLineEdit* TUpDown::AssociatedEdit() const
{
    if (AssociateName.isEmpty())
        return nullptr;
    return window()->findChild<QLineEdit*>(AssociateName);
}
