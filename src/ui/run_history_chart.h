#pragma once

#include "app/history/run_history.h"

#include <QWidget>

#include <vector>

namespace vorn
{
// Confirmed items per day as bars, painted by hand: one bar chart does not need a charting module.
class RunHistoryChart final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunHistoryChart)

public:
    explicit RunHistoryChart(QWidget *parent = nullptr);

    void set_days(std::vector<DailyCount> days);
    // The days the chart draws, oldest first.
    const std::vector<DailyCount> &days() const { return m_days; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<DailyCount> m_days;
};
} // namespace vorn
