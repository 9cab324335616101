#pragma once

#include "app/run_report.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace vorn::test
{
// A run of the history as a report would record it.
struct GeneratedRun
{
    QDateTime started;
    std::vector<RunReportRow> rows;
};

// A row of the report: `status` "완료" with `seconds` to complete, or any other status without.
RunReportRow report_row(const QString &name, const QString &status, int turns = 1, int toasts = 0,
                        std::optional<double> seconds = std::nullopt);

// Writes the run's report into `folder` through the program's own writer, its file's time set to
// `ended` when given; returns the path, or an empty text when it could not be written.
QString write_generated_report(const QString &folder, const GeneratedRun &run, const QDateTime &ended = {});

// `count` runs, one every `spacing` back from `latest`, each of `rows` rows: a third of them
// completed, one in ten needing checks, the rest stopped.
std::vector<GeneratedRun> generated_runs(int count, const QDateTime &latest, std::chrono::minutes spacing, int rows);
} // namespace vorn::test
