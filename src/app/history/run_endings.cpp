#include "app/history/run_endings.h"

#include "app/macro/macro_plugin.h"
#include "platform/context_relay.h"
#include "platform/logger.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.application.run_endings");
    return logger;
}

struct ReasonName
{
    RunEnd::Reason reason;
    const char *key;
    const char *text;
};

const std::array<ReasonName, 5> REASONS{{
    {RunEnd::Reason::all_done, "all_done", "모두 처리"},
    {RunEnd::Reason::stopped, "stopped", "사용자 중단"},
    {RunEnd::Reason::relogin_failed, "relogin_failed", "재로그인 실패"},
    {RunEnd::Reason::browser_lost, "browser_lost", "브라우저 종료"},
    {RunEnd::Reason::failed, "failed", "오류"},
}};

QString reason_key(RunEnd::Reason reason)
{
    for (const ReasonName &name : REASONS)
        if (name.reason == reason)
            return QString::fromLatin1(name.key);
    return QStringLiteral("failed");
}

bool append_line(const QString &path, const QString &line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    const QByteArray bytes = (line + u'\n').toUtf8();
    return file.write(bytes) == bytes.size() && file.flush();
}
} // namespace

QString run_ending_line(const RunEnding &ending)
{
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(ending.ended.toString(Qt::ISODate), ending.reason, QString::number(ending.done),
             QString::number(ending.pending), QString::number(ending.needs_check));
}

std::optional<RunEnding> parse_run_ending(const QString &line)
{
    const QStringList cells = line.trimmed().split(u',');
    if (cells.size() != 5)
        return std::nullopt;
    RunEnding ending;
    ending.ended = QDateTime::fromString(cells[0], Qt::ISODate);
    ending.reason = cells[1];
    bool ok_done = false;
    bool ok_pending = false;
    bool ok_checks = false;
    ending.done = cells[2].toInt(&ok_done);
    ending.pending = cells[3].toInt(&ok_pending);
    ending.needs_check = cells[4].toInt(&ok_checks);
    if (!ending.ended.isValid() || !ok_done || !ok_pending || !ok_checks)
        return std::nullopt;
    return ending;
}

std::vector<RunEnding> read_run_endings(const QString &folder)
{
    std::vector<RunEnding> endings;
    QFile file(QDir(folder).filePath(QString::fromLatin1(RUN_ENDINGS_FILE)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return endings;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines)
        if (std::optional<RunEnding> ending = parse_run_ending(line))
            endings.push_back(std::move(*ending));
    std::stable_sort(endings.begin(), endings.end(),
                     [](const RunEnding &a, const RunEnding &b) { return a.ended < b.ended; });
    return endings;
}

QString run_ending_reason_text(const QString &reason)
{
    for (const ReasonName &name : REASONS)
        if (reason == QLatin1String(name.key))
            return QString::fromUtf8(name.text);
    return QStringLiteral("알 수 없음");
}

RunEndingLog::RunEndingLog(MacroPlugin &macro, QString folder, QObject *parent)
    : QObject(parent), m_folder(std::move(folder))
{
    connect(
        &macro, &MacroPlugin::run_ended, this,
        [this](const RunEnd &end) {
            record({QDateTime::currentDateTime(), reason_key(end.reason), end.done, end.pending, end.needs_check});
        },
        Qt::QueuedConnection);
}

RunEndingLog::~RunEndingLog() = default;

void RunEndingLog::record(const RunEnding &ending)
{
    m_lines.push_back(run_ending_line(ending));
    _write_next();
}

// One write at a time, in order; the next starts when the previous has told its end.
void RunEndingLog::_write_next()
{
    if (m_lines.empty() || m_writer.running())
        return;
    const QString line = m_lines.front();
    m_lines.pop_front();
    auto relay = std::make_shared<ContextRelay>(this);
    m_writer.start("vorn-run-endings", [this, folder = m_folder, line, relay](std::stop_token) {
        if (!QDir().mkpath(folder) || !append_line(QDir(folder).filePath(QString::fromLatin1(RUN_ENDINGS_FILE)), line))
            VLOG_WARNING(log(), "실행 종료 기록을 저장하지 못했습니다: {}", folder.toStdString());
        relay->deliver([this] {
            // The job is returning: its thread is joined before the next one starts.
            m_writer.wait(std::chrono::seconds(1));
            _write_next();
        });
    });
}
} // namespace vorn
