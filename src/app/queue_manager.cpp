#include "app/queue_manager.h"

#include "domain/queue_item.h"
#include "platform/logger.h"
#include "platform/save_file.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.application.queue_manager");

std::string new_queue_uid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// The member names as a Python-style list, the form the log line has always had.
std::string describe_keys(const Json &item)
{
    std::string text = "[";
    bool first = true;
    for (const auto &[key, value] : item.items())
    {
        if (!first)
            text += ", ";
        text += "'" + key + "'";
        first = false;
    }
    return text + "]";
}

void fill_if_missing(Json &item, const char *key, const Json &value)
{
    if (!item.contains(key))
        item[key] = value;
}

// A stored counter that is not a whole number counts as 0 rather than stopping the macro that updates it.
std::int64_t counter_value(const Json &value)
{
    if (value.is_number_unsigned())
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    try
    {
        return read_whole_number(value);
    }
    catch (const std::invalid_argument &)
    {
        return 0;
    }
}

// Counters come from the file as well, so the sum must not overflow.
std::int64_t add_counter(std::int64_t count, int delta)
{
    constexpr auto high = std::numeric_limits<std::int64_t>::max();
    constexpr auto low = std::numeric_limits<std::int64_t>::min();
    if (delta > 0 && count > high - delta)
        return high;
    if (delta < 0 && count < low - delta)
        return low;
    return count + delta;
}

// Parser messages quote what they last read from the file; keep that short and printable in the log.
std::string loggable_reason(const std::string &reason)
{
    constexpr std::size_t limit = 160;
    std::string text;
    for (const char c : reason.substr(0, limit))
        text += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) ? '?' : c;
    return reason.size() > limit ? text + "..." : text;
}

void blank_if_present(Json &item, const char *key, bool &changed_any)
{
    const auto found = item.find(key);
    if (found != item.end() && is_truthy(*found))
    {
        *found = "";
        changed_any = true;
    }
}
} // namespace

QueueManager::QueueManager(QString queue_file, std::chrono::milliseconds quiet_period, QObject *parent)
    : QObject(parent), m_queue_file(std::move(queue_file)), m_save_timer(new QTimer(this))
{
    qRegisterMetaType<vorn::QueueSnapshot>("vorn::QueueSnapshot");
    m_save_timer->setSingleShot(true);
    m_save_timer->setTimerType(Qt::PreciseTimer);
    m_save_timer->setInterval(quiet_period);
    connect(m_save_timer, &QTimer::timeout, this, &QueueManager::_on_save_timer);
    // Auto connection: a direct call on this object's thread, queued delivery from any other thread, so the
    // timer is only ever touched where it lives.
    connect(this, &QueueManager::_request_restart_timer, this, &QueueManager::_restart_save_timer);
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &QueueManager::flush_pending_save);
}

QueueManager::~QueueManager() { flush_pending_save(); }

void QueueManager::add_item(const Json &item)
{
    std::lock_guard lock(m_mutex);
    if (!item.is_object())
        throw std::invalid_argument("queue item must be an object");
    VLOG_DEBUG(log, "[QueueManager] add_item() called with item keys: {}", describe_keys(item));

    Json entry = item;
    if (!is_truthy(member_or_null(entry, "queue_uid")))
        entry["queue_uid"] = new_queue_uid();
    entry["variants"] = normalise_item_variants(entry);
    fill_if_missing(entry, "status", STATUS_WAITING);
    fill_if_missing(entry, "success_count", 0);
    fill_if_missing(entry, "failure_count", 0);
    fill_if_missing(entry, "last_toast", "");
    fill_if_missing(entry, "last_log", "");
    fill_if_missing(entry, "last_error", "");
    m_items.push_back(std::move(entry));
    VLOG_INFO(log, "[QueueManager] Entry added, queue size: {}", m_items.size());
    _announce();
}

void QueueManager::remove_at(int index)
{
    std::lock_guard lock(m_mutex);
    if (!_valid_index(index))
        return;
    m_items.erase(m_items.begin() + index);
    if (m_cursor >= m_items.size())
        m_cursor = 0;
    _announce();
}

void QueueManager::edit(const std::function<void(const QueueSnapshot &items)> &change)
{
    std::lock_guard lock(m_mutex);
    change(m_items);
}

void QueueManager::update_status(int index, const std::string &status)
{
    std::lock_guard lock(m_mutex);
    if (!_valid_index(index))
        return;
    m_items[static_cast<std::size_t>(index)]["status"] = status;
    _announce();
}

void QueueManager::update_counters(int index, int success_delta, int failure_delta)
{
    std::lock_guard lock(m_mutex);
    if (!_valid_index(index))
        return;
    Json &item = m_items[static_cast<std::size_t>(index)];
    item["success_count"] = add_counter(counter_value(member_or_null(item, "success_count")), success_delta);
    item["failure_count"] = add_counter(counter_value(member_or_null(item, "failure_count")), failure_delta);
    _announce();
}

void QueueManager::update_last_toast(int index, const std::string &text)
{
    std::lock_guard lock(m_mutex);
    if (!_valid_index(index))
        return;
    m_items[static_cast<std::size_t>(index)]["last_toast"] = text;
    _announce();
}

void QueueManager::update_last_log(int index, const Json &text)
{
    std::lock_guard lock(m_mutex);
    if (!_valid_index(index))
        return;
    std::string note;
    if (text.is_string() && text.get_ref<const std::string &>().starts_with('['))
    {
        note = text.get<std::string>();
    }
    else
    {
        const std::string body =
            text.is_string() ? text.get<std::string>() : text.dump(-1, ' ', false, Json::error_handler_t::replace);
        note = "[" + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString() + "] " + body;
    }
    m_items[static_cast<std::size_t>(index)]["last_log"] = std::move(note);
    _announce();
}

void QueueManager::update_last_error(int index, const std::string &text)
{
    std::lock_guard lock(m_mutex);
    if (!_valid_index(index))
        return;
    m_items[static_cast<std::size_t>(index)]["last_error"] = text;
    _announce();
}

void QueueManager::clear()
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return;
    m_items.clear();
    m_cursor = 0;
    _announce();
    _write_file();
}

void QueueManager::clear_runtime_feedback()
{
    std::lock_guard lock(m_mutex);
    bool changed_any = false;
    for (Json &item : m_items)
    {
        const auto failures = item.find("failure_count");
        if (failures != item.end() && is_truthy(*failures))
        {
            *failures = 0;
            changed_any = true;
        }
        blank_if_present(item, "last_toast", changed_any);
        blank_if_present(item, "last_log", changed_any);
        blank_if_present(item, "last_error", changed_any);
    }
    if (changed_any)
        _announce();
}

QueueSnapshot QueueManager::items()
{
    std::lock_guard lock(m_mutex);
    return _snapshot();
}

int QueueManager::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_items.size());
}

std::optional<Json> QueueManager::next_item()
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return std::nullopt;
    Json item = m_items[m_cursor];
    m_cursor = (m_cursor + 1) % m_items.size();
    return item;
}

void QueueManager::reset_cursor()
{
    std::lock_guard lock(m_mutex);
    m_cursor = 0;
}

int QueueManager::load_minimal()
{
    std::lock_guard lock(m_mutex);
    if (!QFileInfo::exists(m_queue_file))
        return 0;

    std::vector<Json> restored;
    try
    {
        QFile file(m_queue_file);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open: " + file.errorString().toStdString());
        // One byte over the limit is enough to know the file is too large.
        const QByteArray bytes = file.read(static_cast<qint64>(MAX_QUEUE_FILE_BYTES) + 1);
        if (file.error() != QFileDevice::NoError)
            throw std::runtime_error("cannot read: " + file.errorString().toStdString());
        const Json document = parse_queue_document(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        restored = restore_queue_items(document, new_queue_uid);
    }
    catch (const std::exception &error)
    {
        _set_aside_unusable_file(error.what());
        return 0;
    }

    m_items = std::move(restored);
    m_cursor = 0;
    _announce();
    return static_cast<int>(m_items.size());
}

void QueueManager::flush_pending_save()
{
    std::lock_guard lock(m_mutex);
    if (m_save_pending)
        _write_file();
}

void QueueManager::_restart_save_timer()
{
    // start() on a running timer stops and restarts it: a burst of changes gives one write after the last.
    m_save_timer->start();
}

void QueueManager::_on_save_timer()
{
    std::lock_guard lock(m_mutex);
    if (m_save_pending)
        _write_file();
}

bool QueueManager::_valid_index(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < m_items.size();
}

QueueSnapshot QueueManager::_snapshot()
{
    // Items enter the list only through add_item and load_minimal, which both normalise their variants, and
    // nothing changes variants afterwards; normalising again here would only cost a thousand rebuilt lists
    // per announcement.
    QueueSnapshot snapshot;
    snapshot.reserve(m_items.size());
    for (Json &item : m_items)
    {
        if (!is_truthy(member_or_null(item, "queue_uid")))
            item["queue_uid"] = new_queue_uid();
        snapshot.push_back(item);
    }
    return snapshot;
}

void QueueManager::_announce()
{
    const QueueSnapshot snapshot = _snapshot();
    emit changed(snapshot);
    emit count_changed(static_cast<int>(m_items.size()));
    _request_save();
}

void QueueManager::_request_save()
{
    m_save_pending = true;
    emit _request_restart_timer();
}

void QueueManager::_write_file()
{
    m_save_pending = false;
    QString failure;
    try
    {
        paths::ensure_directories();
    }
    catch (const std::runtime_error &)
    {
        // The queue file may live outside the data folder; whether it can be written decides below.
    }
    try
    {
        const std::string bytes = serialise_queue_document(build_queue_document(m_items));
        failure = save_file(m_queue_file, QByteArray::fromStdString(bytes)).value_or(QString());
    }
    catch (const std::exception &error)
    {
        failure = QString::fromUtf8(error.what());
    }

    if (failure.isEmpty())
    {
        m_write_failing = false;
        return;
    }
    // The queue in memory is intact and the next change tries again; one warning per streak of failures.
    if (!m_write_failing)
        VLOG_WARNING(log, "[QueueManager] Could not write queue file {}: {}", m_queue_file.toStdString(),
                     failure.toStdString());
    m_write_failing = true;
}

void QueueManager::_set_aside_unusable_file(const std::string &reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString base = m_queue_file + QStringLiteral(".corrupt-") + stamp;
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);

    if (QFile::rename(m_queue_file, target))
    {
        VLOG_WARNING(log, "[QueueManager] Unusable queue file ({}) moved to {}; starting with the queue as it was",
                     loggable_reason(reason), target.toStdString());
        return;
    }
    VLOG_WARNING(log,
                 "[QueueManager] Unusable queue file ({}) could not be moved aside to {}; the next save "
                 "will replace {}",
                 loggable_reason(reason), target.toStdString(), m_queue_file.toStdString());
}
} // namespace vorn
