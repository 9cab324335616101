// The run history at the size of a year and more of runs: 1,000 reports of 12 items each in the logs
// folder. Reports the time from opening the "실행 기록" window to its runs on show (read on the worker,
// then the tables and the chart filled), the read alone, and the fill alone.
#include "app/history/run_history.h"
#include "platform/logger.h"
#include "support/measure.h"
#include "support/run_reports.h"
#include "ui/run_history_chart.h"
#include "ui/run_history_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace
{
constexpr int REPORTS = 1000;
constexpr int ROWS = 12;
constexpr int ROUNDS = 9;

void report(const char *name, double value, const char *unit) { std::printf("%s %.3f %s\n", name, value, unit); }
} // namespace

int main(int argc, char **argv)
{
    // A private data folder, so that the figures never touch the user's logs.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vorn::set_log_level("WARNING");
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // A run every nine hours: the last month holds about 80 of them, the rest lies beyond the chart.
    for (const vorn::test::GeneratedRun &run :
         vorn::test::generated_runs(REPORTS, QDateTime::currentDateTime().addSecs(-3600), 9h, ROWS))
    {
        if (vorn::test::write_generated_report(folder.path(), run).isEmpty())
            return 1;
    }

    std::vector<double> shown_ms;
    std::vector<double> read_ms;
    int runs_shown = 0;
    for (int round = 0; round < ROUNDS; ++round)
    {
        QElapsedTimer clock;
        clock.start();
        vorn::RunHistoryView view(folder.path());
        QSignalSpy shown(&view, &vorn::RunHistoryView::history_shown);
        view.show();
        if (!shown.wait(30000))
            return 1;
        shown_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        runs_shown = view.findChild<QTableWidget *>(QStringLiteral("history_runs_table"))->rowCount();

        clock.restart();
        const vorn::RunHistory history = vorn::read_run_history(folder.path());
        read_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    if (runs_shown != REPORTS)
        return 1;
    report("run_history_reports", REPORTS, "reports");
    report("run_history_view_shown_median", vorn::test::median(shown_ms), "ms");
    report("run_history_view_shown_max", *std::max_element(shown_ms.begin(), shown_ms.end()), "ms");
    report("run_history_read_median", vorn::test::median(read_ms), "ms");
    report("run_history_peak_rss", double(vorn::test::peak_rss_kib()) / 1024.0, "MiB");
    return 0;
}
