#include "app/run_report.h"

#include "domain/queue_item.h"
#include "platform/app_paths.h"
#include "platform/logger.h"
#include "platform/save_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <utility>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.application.run_report");
    return logger;
}

// The writer and the search for the newest report build on these, but report_order spells the same
// name out in its pattern, so a change here or to the stamp format must be made there too.
const QString FILE_PREFIX = QStringLiteral("run_report_");
const QString FILE_SUFFIX = QStringLiteral(".csv");
const QString STAMP_FORMAT = QStringLiteral("yyyyMMdd_HHmmss");

// Strings come back without their JSON quotes and null as empty text; other values keep their JSON
// spelling, so the number 12 reads "12".
QString text_of(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// A counter beyond the range of int is not one this program wrote: it counts as 0.
int count_of(std::int64_t value) { return std::in_range<int>(value) ? static_cast<int>(value) : 0; }

// Product names and toasts come from the site, sizes from the user: a spreadsheet must show them,
// never run them.
QString hardened(QString cell)
{
    // Only the first character decides: "=1+2" gets the apostrophe in front, "a=1" stays as it is.
    static const QString formula_starts = QStringLiteral("=+-@\t\r");
    if (!cell.isEmpty() && formula_starts.contains(cell.front()))
        cell.prepend(u'\'');
    return cell;
}

QString csv_cell(const QString &value)
{
    // Hardening comes before quoting, so the apostrophe lands inside the quotes: =A,B is written
    // as "'=A,B".
    QString cell = hardened(value);
    if (cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n') || cell.contains(u'\r'))
    {
        // Inner quotes are doubled before the outer pair goes on; the other way round the outer
        // ones would be doubled as well.
        cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        cell = u'"' + cell + u'"';
    }
    return cell;
}

QString csv_record(const QStringList &cells)
{
    QStringList encoded;
    encoded.reserve(cells.size());
    for (const QString &cell : cells)
        encoded << csv_cell(cell);
    return encoded.join(u',') + QStringLiteral("\r\n");
}

// A report's place in time: its start stamp, then its suffix (none counts as 1).
std::optional<std::pair<QString, int>> report_order(const QString &file_name)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^run_report_(\d{8}_\d{6})(?:_(\d+))?\.csv$)"));
    const QRegularExpressionMatch match = pattern.match(file_name);
    if (!match.hasMatch())
        return std::nullopt;
    // Compared as a number, so _10 ranks after _2, which text order would reverse. The stamp can
    // stay text, because its digits have a fixed width and run from year down to second.
    const int suffix = match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
    return std::make_pair(match.captured(1), suffix);
}
} // namespace

QString run_report_sizes_text(const std::vector<QueueVariant> &variants)
{
    QStringList parts;
    for (const QueueVariant &variant : variants)
    {
        QString label = QString::fromStdString(variant.size).trimmed();
        if (label.isEmpty())
            label = variant.size_index.is_null() ? QStringLiteral("FREE") : u'#' + text_of(variant.size_index);
        parts << label + QStringLiteral("×") + QString::number(variant.quantity);
    }
    return parts.join(QStringLiteral(", "));
}

QByteArray render_run_report_csv(const std::vector<RunReportRow> &rows)
{
    QString text =
        csv_record({QStringLiteral("상품 ID"), QStringLiteral("상품명"), QStringLiteral("사이즈/수량"),
                    QStringLiteral("회차"), QStringLiteral("토스트 수"), QStringLiteral("마지막 토스트"),
                    QStringLiteral("완료까지(초)"), QStringLiteral("최종 상태"), QStringLiteral("대기열 UID")});
    for (const RunReportRow &row : rows)
    {
        // The cells must keep the order of the header above, since only their position ties a
        // value to its column. Seconds are written with one decimal, 12.34 as "12.3", and the cell
        // is empty without a completion time.
        text += csv_record({row.product_id, row.name, row.sizes, QString::number(row.turns),
                            QString::number(row.toasts), row.last_toast,
                            row.seconds_to_complete ? QString::number(*row.seconds_to_complete, 'f', 1) : QString(),
                            row.status, row.queue_uid});
    }
    // Without the byte order mark, spreadsheet programs may read the Korean text in a legacy code
    // page.
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

QString run_report_file_name(const QDateTime &started_at)
{
    return FILE_PREFIX + started_at.toLocalTime().toString(STAMP_FORMAT) + FILE_SUFFIX;
}

RunReportWriteResult write_run_report(const QString &folder, const QDateTime &started_at, const QByteArray &content)
{
    try
    {
        const QDir dir(folder);
        const QString stem = FILE_PREFIX + started_at.toLocalTime().toString(STAMP_FORMAT);
        QString path = dir.filePath(stem + FILE_SUFFIX);
        // Numbering starts at 2 because the plain name is the first report; report_order counts it
        // as 1 to match.
        for (int suffix = 2; QFileInfo::exists(path); ++suffix)
            path = dir.filePath(stem + u'_' + QString::number(suffix) + FILE_SUFFIX);

        // When save_file returns an error, the path that was tried goes back with it, so the
        // caller can log both; the catch below has no path to give.
        return {path, save_file(path, content).value_or(QString())};
    }
    catch (const std::exception &error)
    {
        return {{}, QString::fromUtf8(error.what())};
    }
}

std::optional<QString> newest_run_report(const QString &folder)
{
    const QDir dir(folder);
    std::optional<QString> newest;
    std::optional<std::pair<QString, int>> newest_order;
    const QStringList names =
        dir.entryList({FILE_PREFIX + QStringLiteral("*") + FILE_SUFFIX}, QDir::Files | QDir::Readable);
    for (const QString &name : names)
    {
        // The wildcard above only narrows the list. A name such as run_report_old.csv passes it
        // but has no order, and is dropped here.
        const auto order = report_order(name);
        if (order && (!newest_order || *newest_order < *order))
        {
            newest_order = order;
            newest = QFileInfo(dir.filePath(name)).absoluteFilePath();
        }
    }
    return newest;
}

// ---- the accumulator -----------------------------------------------------------------------------------

RunReport::RunReport(QDateTime started_at, Clock::time_point started)
    : m_started_at(std::move(started_at)), m_started(started)
{}

RunReport::Entry &RunReport::_note(const QueueItem &item, const std::string &uid)
{
    auto [place, first] = m_entries.try_emplace(uid);
    Entry &entry = place->second;
    if (first)
    {
        entry.first_seen = m_entries.size();
        entry.baseline_failures = count_of(item.failure_count());
    }
    entry.last_item = item;
    return entry;
}

void RunReport::note_item(const QueueItem &item)
{
    const std::string &uid = item.queue_uid();
    if (uid.empty())
        return;
    std::lock_guard lock(m_mutex);
    _note(item, uid);
}

void RunReport::note_turn(const QueueItem &item)
{
    const std::string &uid = item.queue_uid();
    if (uid.empty())
        return;
    std::lock_guard lock(m_mutex);
    ++_note(item, uid).turns;
}

void RunReport::note_completed(const QueueItem &item, Clock::time_point at)
{
    const std::string &uid = item.queue_uid();
    if (uid.empty())
        return;
    std::lock_guard lock(m_mutex);
    Entry &entry = _note(item, uid);
    if (!entry.seconds_to_complete)
        entry.seconds_to_complete = std::chrono::duration<double>(at - m_started).count();
}

RunReportRow RunReport::_row(const Entry &entry, const QueueItem &item) const
{
    RunReportRow row;
    row.product_id = QString::fromStdString(item.product_id());
    row.name = QString::fromStdString(item.name());
    row.sizes = run_report_sizes_text(item.variants());
    row.turns = entry.turns;
    row.toasts = std::max(0, count_of(item.failure_count()) - entry.baseline_failures);
    // A toast text left from before the run is not this run's.
    if (row.toasts > 0)
        row.last_toast = QString::fromStdString(item.last_toast());
    row.seconds_to_complete = entry.seconds_to_complete;
    row.status = QString::fromStdString(item.written_status());
    row.queue_uid = QString::fromStdString(item.queue_uid());
    return row;
}

std::vector<RunReportRow> RunReport::rows(const std::optional<QueueSnapshot> &final_items) const
{
    std::lock_guard lock(m_mutex);
    std::vector<RunReportRow> rows;
    std::vector<const Entry *> reported;
    if (final_items)
    {
        for (const QueueItem &item : *final_items)
        {
            const auto found = m_entries.find(item.queue_uid());
            if (found == m_entries.end() ||
                std::find(reported.begin(), reported.end(), &found->second) != reported.end())
                continue;
            reported.push_back(&found->second);
            rows.push_back(_row(found->second, item));
        }
    }
    std::vector<const Entry *> gone;
    for (const auto &[uid, entry] : m_entries)
        if (std::find(reported.begin(), reported.end(), &entry) == reported.end())
            gone.push_back(&entry);
    std::sort(gone.begin(), gone.end(), [](const Entry *a, const Entry *b) { return a->first_seen < b->first_seen; });
    for (const Entry *entry : gone)
        rows.push_back(_row(*entry, *entry->last_item));
    return rows;
}

bool RunReport::claim_once()
{
    std::lock_guard lock(m_mutex);
    // exchange hands back the old flag: false on the first call, which therefore returns true, and
    // true on later ones.
    return !std::exchange(m_claimed, true);
}

// Writing reports its failure by value, while other steps may throw; both ways end in a log line
// and an empty result, so the code that ends the run need not catch anything.
std::optional<QString> save_run_report(const RunReport &report, const std::optional<QueueSnapshot> &final_items)
{
    try
    {
        const QByteArray content = render_run_report_csv(report.rows(final_items));
        paths::ensure_directories();
        const RunReportWriteResult result = write_run_report(paths::LOG_DIR(), report.started_at(), content);
        if (!result.ok())
        {
            VLOG_ERROR(log(), "실행 보고서 저장 실패 ({}): {}", result.path.toStdString(), result.error.toStdString());
            return std::nullopt;
        }
        VLOG_INFO(log(), "실행 보고서 저장: {}", result.path.toStdString());
        return result.path;
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "실행 보고서 저장 실패: {}", error.what());
        return std::nullopt;
    }
}
} // namespace vorn
