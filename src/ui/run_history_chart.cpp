#include "ui/run_history_chart.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace vorn
{
namespace
{
constexpr int MARGIN_LEFT = 36;
constexpr int MARGIN_RIGHT = 12;
constexpr int MARGIN_TOP = 24;
constexpr int MARGIN_BOTTOM = 28;

// A round step for the value axis: 1, 2, 5, 10, 20, 50 …
int axis_step(int top)
{
    static constexpr int leading[] = {1, 2, 5};
    int scale = 1;
    for (int i = 0;; ++i)
    {
        const int step = leading[i % 3] * scale;
        if (top / step <= 5)
            return step;
        if (i % 3 == 2)
            scale *= 10;
    }
}
} // namespace

RunHistoryChart::RunHistoryChart(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("history_chart"));
    setAccessibleName(QStringLiteral("최근 30일 일별 완료 건수"));
}

void RunHistoryChart::set_days(std::vector<DailyCount> days)
{
    m_days = std::move(days);
    update();
}

QSize RunHistoryChart::sizeHint() const { return {720, 220}; }

QSize RunHistoryChart::minimumSizeHint() const { return {320, 160}; }

void RunHistoryChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().base());
    const QRect plot = rect().adjusted(MARGIN_LEFT, MARGIN_TOP, -MARGIN_RIGHT, -MARGIN_BOTTOM);
    painter.setPen(palette().text().color());
    painter.drawText(QRect(MARGIN_LEFT, 2, width() - MARGIN_LEFT, MARGIN_TOP - 4), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("최근 %1일 일별 완료 건수").arg(HISTORY_DAYS));
    if (m_days.empty() || plot.width() <= 0 || plot.height() <= 0)
        return;

    int top = 1;
    for (const DailyCount &day : m_days)
        top = std::max(top, day.confirmed);
    const int step = axis_step(top);
    top = (top + step - 1) / step * step;

    const QColor grid = palette().mid().color();
    for (int value = 0; value <= top; value += step)
    {
        const int y = plot.bottom() - plot.height() * value / top;
        painter.setPen(grid);
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(palette().text().color());
        painter.drawText(QRect(0, y - 8, MARGIN_LEFT - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(value));
    }

    const double slot = static_cast<double>(plot.width()) / static_cast<double>(m_days.size());
    const QColor bar = palette().highlight().color();
    for (std::size_t i = 0; i < m_days.size(); ++i)
    {
        const DailyCount &day = m_days[i];
        const double x = plot.left() + slot * static_cast<double>(i);
        const double height = static_cast<double>(plot.height()) * day.confirmed / top;
        if (day.confirmed > 0)
        {
            const QRectF shape(x + slot * 0.15, plot.bottom() - height, slot * 0.7, height);
            painter.fillRect(shape, bar);
            painter.setPen(palette().text().color());
            painter.drawText(QRectF(x, shape.top() - 16, slot, 14), Qt::AlignCenter, QString::number(day.confirmed));
        }
        // Every fifth day and the last carry their date.
        if (i % 5 == 0 || i + 1 == m_days.size())
        {
            painter.setPen(palette().text().color());
            painter.drawText(QRectF(x - slot, plot.bottom() + 4, slot * 3, MARGIN_BOTTOM - 6), Qt::AlignCenter,
                             day.day.toString(QStringLiteral("M/d")));
        }
    }
}
} // namespace vorn
