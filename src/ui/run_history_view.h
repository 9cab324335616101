#pragma once

#include "app/history/run_history.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTableWidget;

namespace vorn
{
class RunHistoryChart;
class RunHistoryLoader;

// "실행 기록": the past runs of the reports folder, newest first (start, end, how it ended, items
// confirmed, needing checks, refused, attempts, duration), the items of the run picked, and the chart
// of confirmations per day. The reports are read on a worker; the window fills in when they arrive.
class RunHistoryView final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunHistoryView)

public:
    explicit RunHistoryView(const QString &folder, QWidget *parent = nullptr);
    ~RunHistoryView() override;

    RunHistoryChart *chart() const { return m_chart; }
    // Reads the folder again.
    void reload();

signals:
    // The runs are on show.
    void history_shown();

private:
    void _show_history(const RunHistory &history);
    void _show_run(int row);

    RunHistoryLoader *m_loader = nullptr;
    RunHistory m_history;
    QLabel *m_status = nullptr;
    QTableWidget *m_runs = nullptr;
    QTableWidget *m_items = nullptr;
    RunHistoryChart *m_chart = nullptr;
    QPushButton *m_reload = nullptr;
};
} // namespace vorn
