/*
 * Makes run reports for tests: single rows, whole series of runs, and files written through the
 * program's own renderer and writer. The contents follow from the arguments and the row numbers,
 * so a test can work out how many rows of each status to expect.
 */
#include "support/run_reports.h"

#include "domain/queue_item.h"

#include <QFile>

namespace vorn::test
{
RunReportRow report_row(const QString &name, const QString &status, int turns, int toasts,
                        std::optional<double> seconds)
{
    RunReportRow row;
    // Always six digits, 100000 to 999999: a hash of 1234567 leaves 334567 and gives 434567.
    // Within one process the same name gets the same id, and so the same queue_uid below.
    row.product_id = QString::number(qHash(name) % 900000 + 100000);
    row.name = name;
    row.sizes = QStringLiteral("260×2, 270×1");
    row.turns = turns;
    row.toasts = toasts;
    row.last_toast =
        toasts > 0 ? QStringLiteral("현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.") : QString();
    row.seconds_to_complete = seconds;
    row.status = status;
    row.queue_uid = QStringLiteral("uid-") + row.product_id;
    return row;
}

QString write_generated_report(const QString &folder, const GeneratedRun &run, const QDateTime &ended)
{
    const RunReportWriteResult written = write_run_report(folder, run.started, render_run_report_csv(run.rows));
    if (!written.ok())
        return {};
    if (ended.isValid())
    {
        QFile file(written.path);
        // ReadWrite keeps the report just written, where WriteOnly alone would empty it; the file
        // must be open for its time to be set.
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(ended, QFileDevice::FileModificationTime))
            return {};
    }
    return written.path;
}

std::vector<GeneratedRun> generated_runs(int count, const QDateTime &latest, std::chrono::minutes spacing, int rows)
{
    std::vector<GeneratedRun> runs;
    runs.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n)
    {
        GeneratedRun run;
        // Runs come newest first: with a spacing of 30 minutes, run 2 starts 3600 seconds before
        // latest.
        run.started = latest.addSecs(-static_cast<qint64>(n) * spacing.count() * 60);
        for (int r = 0; r < rows; ++r)
        {
            const QString name = QStringLiteral("나이키 덩크 로우 레트로 %1-%2").arg(n).arg(r);
            // The test for thirds comes first, so row 21 is completed although 21 % 10 is 1. Ten
            // rows give four completed (0, 3, 6, 9), one to check (1) and five stopped.
            if (r % 3 == 0)
                run.rows.push_back(report_row(name, QString::fromUtf8(STATUS_COMPLETED), 3, 2, 90.0 + r));
            else if (r % 10 == 1)
                run.rows.push_back(report_row(name, QString::fromUtf8(STATUS_NEEDS_CHECK), 1));
            else
                run.rows.push_back(report_row(name, QString::fromUtf8(STATUS_STOPPED), 5, 5));
        }
        runs.push_back(std::move(run));
    }
    return runs;
}
} // namespace vorn::test
