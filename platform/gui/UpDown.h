#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

class QToolButton;

// The up-down spinner bound to an edit: two arrow buttons that step from the
// integer the edit shows (from Position when the text is no integer), hold
// the result within Min..Max without wrapping, and write it into the edit and
// Position. It does not touch the text otherwise, so an edit may show a value
// outside the range until the next step.
// The edit is named by Associate (an object name in the same window), so that
// a stored layout can bind it. The spinner is no tab stop: Up and Down pressed
// in its edit, a read-only one included, step as a click does.
class TUpDown final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int min READ Min WRITE setMin)
    Q_PROPERTY(int max READ Max WRITE setMax)
    Q_PROPERTY(int position READ Position WRITE setPosition)
    Q_PROPERTY(QString associate READ Associate WRITE setAssociate)

public:
    explicit TUpDown(QWidget* parent = nullptr);

    int Min() const { return MinValue; }
    int Max() const { return MaxValue; }
    int Position() const { return PositionValue; }
    QString Associate() const { return AssociateName; }

    void setMin(int value) { MinValue = value; }
    void setMax(int value) { MaxValue = value; }
    // Sets the position as given; only a step keeps it in range.
    void setPosition(int value) { PositionValue = value; }
    void setAssociate(const QString& editName) { AssociateName = editName; }

    // One step up (+1) or down (-1); writes the new position into the edit.
    void Step(int direction);

    QToolButton* UpButton() const { return Up; }
    QToolButton* DownButton() const { return Down; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLineEdit* AssociatedEdit() const;
    void WatchAssociatedEdit();

    int MinValue = 0;
    int MaxValue = 100;
    int PositionValue = 0;
    QString AssociateName;
    QToolButton* Up;
    QToolButton* Down;
    QPointer<QLineEdit> WatchedEdit;
};
