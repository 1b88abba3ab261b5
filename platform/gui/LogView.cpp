#include "LogView.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// Appends arrive in bursts of thousands a second; one refresh per interval is enough.
constexpr int RefreshIntervalMs = 50;
constexpr int TextMarginPixels = 2;

} // namespace

TLogView::TLogView(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    RefreshTimer.setSingleShot(true);
    RefreshTimer.setInterval(RefreshIntervalMs);
    connect(&RefreshTimer, &QTimer::timeout, this, &TLogView::Refresh);
    AverageCharWidth = fontMetrics().averageCharWidth();
}

void TLogView::Append(std::string_view entry) {
    Lines.Append(entry);
    WidestRowPixels = std::max(WidestRowPixels, EstimatedWidth(entry));
    ScheduleRefresh();
}

// A cheap guess from the length; painted rows correct it with their real width.
int TLogView::EstimatedWidth(std::string_view entry) const {
    return static_cast<int>(entry.size()) * AverageCharWidth;
}

void TLogView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        AverageCharWidth = fontMetrics().averageCharWidth();
    }
    QAbstractScrollArea::changeEvent(event);
}

void TLogView::Clear() {
    Lines.Clear();
    WidestRowPixels = 0;
    // The ranges shrink with the rows, so the view is at the (empty) end
    // again and follows the next appends.
    UpdateScrollRanges();
    ScheduleRefresh();
}

void TLogView::LoadFromFile(const std::string& path) {
    Clear();
    Lines.LoadFromFile(path);
    for (size_t i = 0; i < Lines.Count(); ++i) {
        WidestRowPixels = std::max(WidestRowPixels, EstimatedWidth(Lines.Entry(i)));
    }
    ScheduleRefresh();
}

void TLogView::ScheduleRefresh() {
    if (!RefreshTimer.isActive()) {
        RefreshTimer.start();
    }
}

void TLogView::Refresh() {
    QScrollBar* vertical = verticalScrollBar();
    // Stay at the end unless the user has scrolled away from it.
    const bool followEnd = vertical->value() >= vertical->maximum();
    UpdateScrollRanges();
    if (followEnd) {
        vertical->setValue(vertical->maximum());
    }
    viewport()->update();
}

void TLogView::UpdateScrollRanges() {
    const int rowHeight = fontMetrics().lineSpacing();
    const int visibleRows = std::max(1, viewport()->height() / rowHeight);
    const int rows = static_cast<int>(std::min<size_t>(Lines.Count(), INT32_MAX));
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, std::max(0, rows - visibleRows));
    vertical->setPageStep(visibleRows);
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, WidestRowPixels + 2 * TextMarginPixels -
                                            viewport()->width()));
    horizontal->setPageStep(viewport()->width());
}

QString TLogView::RowText(size_t row) const {
    const std::string_view entry = Lines.Entry(row);
    QString text = QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
    // A line feed inside an entry is drawn as a blank; the entry stays one row.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

void TLogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int rowHeight = fontMetrics().lineSpacing();
    const int ascent = fontMetrics().ascent();
    const size_t first = static_cast<size_t>(verticalScrollBar()->value());
    const int x = TextMarginPixels - horizontalScrollBar()->value();
    int widest = WidestRowPixels;
    for (size_t row = first, y = 0; row < Lines.Count() && static_cast<int>(y) < viewport()->height();
         ++row, y += static_cast<size_t>(rowHeight)) {
        const QString text = RowText(row);
        widest = std::max(widest, fontMetrics().horizontalAdvance(text));
        painter.drawText(x, static_cast<int>(y) + ascent, text);
    }
    if (widest != WidestRowPixels) {
        WidestRowPixels = widest;
        ScheduleRefresh();
    }
}

void TLogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRanges();
}
