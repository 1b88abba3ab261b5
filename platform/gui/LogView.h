#pragma once

#include "LogLines.h"

#include <QAbstractScrollArea>
#include <QTimer>

// Read-only log window that stands in for a memo control: one row per entry,
// no wrapping, both scroll bars. It draws only the rows in sight, and an
// append only stores the entry and schedules one coalesced refresh, so its
// cost does not grow with the log. GUI-thread only.
class TLogView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TLogView(QWidget* parent = nullptr);

    void Append(std::string_view entry);
    void Clear();
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const { Lines.SaveToFile(path); }
    const TLogLines& Entries() const { return Lines; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ScheduleRefresh();
    void Refresh();
    void UpdateScrollRanges();
    QString RowText(size_t row) const;
    int EstimatedWidth(std::string_view entry) const;

    TLogLines Lines;
    QTimer RefreshTimer;
    int WidestRowPixels = 0;
    int AverageCharWidth = 0;
};
