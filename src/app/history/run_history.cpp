#include "app/history/run_history.h"

#include "app/history/run_endings.h"
#include "domain/queue_item.h"
#include "platform/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.application.run_history");
    return logger;
}

constexpr qsizetype COLUMNS = 9;
// A report is a few hundred rows at most; anything far larger is not one.
constexpr qint64 MAX_REPORT_BYTES = 16 * 1024 * 1024;

// RFC 4180 records; nothing when a quote is left open or stray text follows a closing quote.
std::optional<std::vector<QStringList>> csv_records(const QString &text)
{
    std::vector<QStringList> records;
    QStringList record;
    QString cell;
    bool quoted = false;
    bool after_quote = false;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const QChar c = text[i];
        if (quoted)
        {
            if (c != u'"')
                cell += c;
            else if (i + 1 < text.size() && text[i + 1] == u'"')
                cell += text[++i];
            else
                quoted = false, after_quote = true;
            continue;
        }
        if (c == u',' || c == u'\n')
        {
            record << std::exchange(cell, {});
            after_quote = false;
            if (c == u'\n')
                records.push_back(std::exchange(record, {}));
        }
        else if (c == u'\r')
            continue;
        else if (after_quote)
            return std::nullopt;
        else if (c == u'"' && cell.isEmpty())
            quoted = true;
        else
            cell += c;
    }
    if (quoted)
        return std::nullopt;
    if (!cell.isEmpty() || !record.isEmpty())
        records.push_back(record << cell);
    return records;
}

// The writer puts "'" before a cell a spreadsheet would run.
QString unguarded(const QString &cell)
{
    static const QString formula_starts = QStringLiteral("=+-@\t\r");
    if (cell.size() >= 2 && cell.front() == u'\'' && formula_starts.contains(cell[1]))
        return cell.mid(1);
    return cell;
}

std::optional<RunReportRow> row_of(const QStringList &cells)
{
    if (cells.size() != COLUMNS)
        return std::nullopt;
    RunReportRow row;
    bool turns_ok = false;
    bool toasts_ok = false;
    row.product_id = unguarded(cells[0]);
    row.name = unguarded(cells[1]);
    row.sizes = unguarded(cells[2]);
    row.turns = cells[3].toInt(&turns_ok);
    row.toasts = cells[4].toInt(&toasts_ok);
    row.last_toast = unguarded(cells[5]);
    if (!cells[6].isEmpty())
    {
        bool seconds_ok = false;
        row.seconds_to_complete = cells[6].toDouble(&seconds_ok);
        if (!seconds_ok)
            return std::nullopt;
    }
    row.status = unguarded(cells[7]);
    row.queue_uid = unguarded(cells[8]);
    if (!turns_ok || !toasts_ok || row.turns < 0 || row.toasts < 0)
        return std::nullopt;
    return row;
}

std::optional<QDateTime> start_of(const QString &file_name)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^run_report_(\d{8}_\d{6})(?:_\d+)?\.csv$)"));
    const QRegularExpressionMatch match = pattern.match(file_name);
    if (!match.hasMatch())
        return std::nullopt;
    QDateTime started = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
    if (!started.isValid())
        return std::nullopt;
    return started;
}

std::optional<RunHistoryEntry> read_entry(const QFileInfo &info, const QDateTime &started, QString &problem)
{
    QFile file(info.filePath());
    if (info.size() > MAX_REPORT_BYTES)
    {
        problem = QStringLiteral("너무 큰 파일");
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly))
    {
        problem = file.errorString();
        return std::nullopt;
    }
    std::optional<std::vector<RunReportRow>> rows = parse_run_report_csv(file.readAll());
    if (!rows)
    {
        problem = QStringLiteral("실행 보고서 형식이 아닙니다");
        return std::nullopt;
    }
    RunHistoryEntry entry;
    entry.path = info.absoluteFilePath();
    entry.started = started;
    entry.ended = info.lastModified();
    entry.ending = run_ending_reason_text({});
    for (const RunReportRow &row : *rows)
    {
        entry.confirmed += row.status == QString::fromUtf8(STATUS_COMPLETED) ? 1 : 0;
        entry.needs_check += row.status == QString::fromUtf8(STATUS_NEEDS_CHECK) ? 1 : 0;
        entry.refused += row.toasts;
        entry.attempts += row.turns;
    }
    entry.rows = std::move(*rows);
    return entry;
}

// Each end goes to the latest run that started at or before it, and only the first such end counts.
void attach_endings(std::vector<RunHistoryEntry> &runs, const std::vector<RunEnding> &endings)
{
    // `runs` is newest first.
    std::vector<bool> taken(runs.size(), false);
    for (const RunEnding &ending : endings)
    {
        const auto owner = std::find_if(runs.begin(), runs.end(),
                                        [&ending](const RunHistoryEntry &run) { return run.started <= ending.ended; });
        if (owner == runs.end())
            continue;
        const auto index = static_cast<std::size_t>(owner - runs.begin());
        if (taken[index])
            continue;
        taken[index] = true;
        owner->ended = ending.ended;
        owner->ending = run_ending_reason_text(ending.reason);
    }
}

std::vector<DailyCount> daily_counts(const std::vector<RunHistoryEntry> &runs, const QDate &today)
{
    const QDate first = today.addDays(1 - HISTORY_DAYS);
    std::map<QDate, int> counts;
    for (const RunHistoryEntry &run : runs)
    {
        for (const RunReportRow &row : run.rows)
        {
            if (row.status != QString::fromUtf8(STATUS_COMPLETED))
                continue;
            const QDateTime at = row.seconds_to_complete
                                     ? run.started.addSecs(static_cast<qint64>(*row.seconds_to_complete))
                                     : run.started;
            if (at.date() >= first && at.date() <= today)
                ++counts[at.date()];
        }
    }
    std::vector<DailyCount> days;
    for (QDate day = first; day <= today; day = day.addDays(1))
        days.push_back({day, counts[day]});
    return days;
}
} // namespace

std::optional<std::vector<RunReportRow>> parse_run_report_csv(const QByteArray &bytes)
{
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    const QString text = QString::fromUtf8(body);
    if (text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    const std::optional<std::vector<QStringList>> records = csv_records(text);
    if (!records || records->empty() || records->front().size() != COLUMNS ||
        records->front().front() != QStringLiteral("상품 ID"))
        return std::nullopt;
    std::vector<RunReportRow> rows;
    for (std::size_t i = 1; i < records->size(); ++i)
    {
        std::optional<RunReportRow> row = row_of((*records)[i]);
        if (!row)
            return std::nullopt;
        rows.push_back(std::move(*row));
    }
    return rows;
}

RunHistory read_run_history(const QString &folder, const QDate &today)
{
    RunHistory history;
    const QDir dir(folder);
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("run_report_*.csv")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &info : files)
    {
        const std::optional<QDateTime> started = start_of(info.fileName());
        if (!started)
            continue;
        QString problem;
        if (std::optional<RunHistoryEntry> entry = read_entry(info, *started, problem))
        {
            history.runs.push_back(std::move(*entry));
            continue;
        }
        ++history.skipped;
        VLOG_WARNING(log(), "읽을 수 없는 실행 보고서를 건너뜁니다 ({}): {}", info.fileName().toStdString(),
                     problem.toStdString());
    }
    std::stable_sort(history.runs.begin(), history.runs.end(),
                     [](const RunHistoryEntry &a, const RunHistoryEntry &b) { return a.started > b.started; });
    attach_endings(history.runs, read_run_endings(folder));
    history.days = daily_counts(history.runs, today);
    return history;
}
} // namespace vorn
