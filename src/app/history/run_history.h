#pragma once

#include "app/run_report.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// Past runs as their CSV reports in the logs folder tell them, with the ends "run_endings.txt" adds,
// for the "실행 기록" view.
namespace vorn
{
struct RunHistoryEntry
{
    QString path;
    QDateTime started;
    // The end as recorded, else the report's last write (which is the run's end).
    QDateTime ended;
    QString ending;      // the reason's Korean word, "알 수 없음" for a run before the endings were kept
    int confirmed = 0;   // rows reading "완료"
    int needs_check = 0; // rows reading "확인 필요"
    int refused = 0;     // the site's refusals (toasts) summed over the rows
    int attempts = 0;    // turns summed over the rows
    std::vector<RunReportRow> rows;

    qint64 duration_seconds() const { return started.isValid() && ended.isValid() ? started.secsTo(ended) : 0; }
};

// One day of the chart: confirmations whose moment (the run's start plus the row's seconds to
// complete, or the start alone) falls on that local day.
struct DailyCount
{
    QDate day;
    int confirmed = 0;
};

struct RunHistory
{
    std::vector<RunHistoryEntry> runs; // newest first
    std::vector<DailyCount> days;      // oldest first, HISTORY_DAYS of them, the last one `today`
    int skipped = 0;                   // reports that could not be read
};

inline constexpr int HISTORY_DAYS = 30;

// The rows of one report's bytes, or nothing when they are not a report (header, column count,
// quoting or a number that is not one). A cell the writer guarded with a leading "'" reads as written.
std::optional<std::vector<RunReportRow>> parse_run_report_csv(const QByteArray &bytes);

// Reads every report in `folder`; a damaged one is skipped with a log line. Blocking: not for the
// interface thread.
RunHistory read_run_history(const QString &folder, const QDate &today = QDate::currentDate());
} // namespace vorn
