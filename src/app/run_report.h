#pragma once

#include "app/queue_manager.h"
#include "domain/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What one macro run did to each queue item it worked on, kept as a CSV file in the logs folder,
// because the run's end wipes the items' counters and notes from the queue.
namespace vorn
{
// One queue item's line of the report.
struct RunReportRow
{
    QString product_id;
    QString name;
    QString sizes; // "250×2, 260×1"
    int turns = 0;
    int toasts = 0;
    QString last_toast;
    std::optional<double> seconds_to_complete; // nothing when the item did not complete in the run
    QString status;
    QString queue_uid;
};

// The sizes and quantities of a list of variants, as "250×2, 260×1". A variant without a label shows
// its 1-based size position as "#3", or "FREE" without one.
QString run_report_sizes_text(const std::vector<QueueVariant> &variants);

// The whole file: a UTF-8 byte order mark, the Korean header row, one record per row; CRLF after every
// record, RFC 4180 quoting. A cell that a spreadsheet would run as a formula gets a leading "'".
QByteArray render_run_report_csv(const std::vector<RunReportRow> &rows);

// "run_report_YYYYMMDD_HHMMSS.csv" of the run's local start time.
QString run_report_file_name(const QDateTime &started_at);

// Where a written report went, or why it could not be written.
struct RunReportWriteResult
{
    QString path;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Writes `content` whole (QSaveFile) into `folder` under the start time's name, or, when a file of
// that name exists, under the first free "…_2.csv", "…_3.csv" …; never replaces a file. Never throws.
RunReportWriteResult write_run_report(const QString &folder, const QDateTime &started_at, const QByteArray &content);

// The absolute path of the latest report in `folder`: the latest start time, and of reports sharing
// it the highest suffix. Nothing when the folder holds none.
std::optional<QString> newest_run_report(const QString &folder);

// Collects, while a run goes on, what happens to each queue item it works on. Safe to feed from the
// macro's worker and to read from whichever thread ends the run.
//
// Toasts are read off the item's failure count, which only the refusals of the site raise during a
// run: the count at the item's first sighting in the run is the baseline.
class RunReport final
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RunReport(QDateTime started_at = QDateTime::currentDateTime(), Clock::time_point started = Clock::now());

    const QDateTime &started_at() const noexcept { return m_started_at; }

    // The item as the queue holds it now: becomes part of the report (it got a slot) and refreshes
    // its facts. Items without a queue_uid are passed over.
    void note_item(const QueueItem &item);
    // One more turn of the item (noted as well).
    void note_turn(const QueueItem &item);
    // The site confirmed the item's request at `at` (noted as well).
    void note_completed(const QueueItem &item, Clock::time_point at = Clock::now());

    // The rows, refreshed from the queue as the run leaves it (nothing: as last seen): the items still
    // in the queue in queue order, then those that left it during the run in the order first seen.
    std::vector<RunReportRow> rows(const std::optional<QueueSnapshot> &final_items) const;

    // True for the first caller only, so that the run's end writes the report once whoever ends it.
    bool claim_once();

private:
    struct Entry
    {
        std::size_t first_seen = 0;
        int baseline_failures = 0;
        std::optional<QueueItem> last_item;
        int turns = 0;
        std::optional<double> seconds_to_complete;
    };

    Entry &_note(const QueueItem &item, const std::string &uid);
    RunReportRow _row(const Entry &entry, const QueueItem &item) const;

    const QDateTime m_started_at;
    const Clock::time_point m_started;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    bool m_claimed = false;
};

// Renders the report of a run that the queue leaves as `final_items` and writes it into the logs
// folder, creating the data folders first. A failure is logged, never thrown.
std::optional<QString> save_run_report(const RunReport &report, const std::optional<QueueSnapshot> &final_items);
} // namespace vorn
