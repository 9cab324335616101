#pragma once

#include "platform/worker_thread.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vorn
{
class MacroPlugin;
struct RunEnd;

// How a run ended, which its CSV report does not say: one line per run in "run_endings.txt" beside
// the reports ("2027-01-03T04:05:06+09:00,all_done,12,0,1": end, reason, done, pending, needs check).
// The report of a run is written before its end is told, so an end belongs to the latest report that
// started before it.
struct RunEnding
{
    QDateTime ended;
    QString reason; // "all_done", "stopped", "relogin_failed", "browser_lost", "failed"
    int done = 0;
    int pending = 0;
    int needs_check = 0;
};

inline constexpr const char *RUN_ENDINGS_FILE = "run_endings.txt";

QString run_ending_line(const RunEnding &ending);
// The line's ending, or nothing for a line that is not one.
std::optional<RunEnding> parse_run_ending(const QString &line);
// The endings in the folder's file, oldest first; lines that are not endings are passed over.
std::vector<RunEnding> read_run_endings(const QString &folder);
// The reason's Korean word for the history ("완료", "사용자 중단" …); "알 수 없음" for none.
QString run_ending_reason_text(const QString &reason);

// Appends each run's end to the folder's file, off the interface thread. Interface thread only.
class RunEndingLog final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunEndingLog)

public:
    RunEndingLog(MacroPlugin &macro, QString folder, QObject *parent = nullptr);
    ~RunEndingLog() override;

    // Writes an end now (for runs the macro reports, and for tests).
    void record(const RunEnding &ending);

private:
    void _write_next();

    QString m_folder;
    std::deque<QString> m_lines;
    WorkerThread m_writer{std::chrono::seconds(2)};
};
} // namespace vorn
