#include "app/queue_manager.h"

#include "app/queue_request_builder.h"
#include "domain/queue_document.h"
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

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.application.queue_manager");

std::string new_uid_text() { return new_queue_uid().toStdString(); }

// Parser messages quote what they last read from the file; keep that short and printable in the log.
std::string loggable_reason(const std::string &reason)
{
    constexpr std::size_t limit = 160;
    std::string text;
    // Works byte by byte, so a character of three UTF-8 bytes turns into three question marks. The
    // cast keeps bytes from 0x80 up from comparing as negative where char is signed.
    for (const char c : reason.substr(0, limit))
        text += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) ? '?' : c;
    return reason.size() > limit ? text + "..." : text;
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
    connect(this, &QueueManager::save_timer_restart_requested, this, &QueueManager::_restart_save_timer);
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &QueueManager::flush_pending_save);
}

QueueManager::~QueueManager() { flush_pending_save(); }

void QueueManager::add_item(const QueueRequest &request)
{
    VLOG_DEBUG(log, "[QueueManager] add_item() called with item keys: {}", request.field_names());
    add_item(QueueItem::from_fields(request.fields(), new_uid_text));
}

void QueueManager::add_item(QueueItem item)
{
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
    VLOG_INFO(log, "[QueueManager] Entry added, queue size: {}", m_items.size());
    _announce();
}

void QueueManager::remove_at(int index)
{
    std::lock_guard lock(m_mutex);
    if (!_valid_index(index))
        return;
    m_items.erase(m_items.begin() + index);
    // next_item indexes with the cursor unchecked, so it must stay below the size. With three
    // items and the cursor at 2, removing one leaves two, and the cursor returns to 0.
    if (m_cursor >= m_items.size())
        m_cursor = 0;
    _announce();
}

bool QueueManager::update(const std::string &queue_uid, const QueueItemUpdate &change)
{
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&queue_uid](const QueueItem &item) { return item.queue_uid() == queue_uid; });
    // An empty uid is refused even if an item should carry one, so it can't serve as a match.
    if (queue_uid.empty() || found == m_items.end())
        return false;
    _apply(*found, change);
    _announce();
    return true;
}

bool QueueManager::update_durably(const std::string &queue_uid, const QueueItemUpdate &change)
{
    // update takes the same lock again, which the recursive mutex allows. Holding it across both
    // steps keeps other threads from changing the queue between the update and the write.
    std::lock_guard lock(m_mutex);
    if (!update(queue_uid, change))
        return false;
    return _write_file();
}

// `select` runs with the lock held and while m_items is being walked, so it must not add or remove
// items. Being picked counts, whether or not the change alters a value.
int QueueManager::update_where(const std::function<bool(const QueueItem &item)> &select, const QueueItemUpdate &change)
{
    std::lock_guard lock(m_mutex);
    int picked = 0;
    for (QueueItem &item : m_items)
    {
        if (!select(item))
            continue;
        _apply(item, change);
        ++picked;
    }
    if (picked > 0)
        _announce();
    return picked;
}

// The caller holds the lock and announces afterwards. Fields left unset in `change` keep their
// value in the item.
void QueueManager::_apply(QueueItem &item, const QueueItemUpdate &change)
{
    // Whatever else a run, a stop or an error writes, a payment whose outcome nobody has read stays
    // in plain sight until its verdict comes.
    if (change.status && (change.settles_payment || !item.needs_check()))
        item.set_status(*change.status);
    if (change.payment_sent_at)
        item.set_payment_sent_at(change.payment_sent_at->empty() ? std::nullopt : change.payment_sent_at);
    if (change.success_delta != 0 || change.failure_delta != 0)
        item.add_to_counters(change.success_delta, change.failure_delta);
    if (change.last_toast)
        item.set_last_toast(*change.last_toast);
    if (change.last_log)
    {
        const std::string &text = *change.last_log;
        // "Done" at 14:05:09 is stored as "[14:05:09] Done", while "[12:00:00] Done" is kept
        // unchanged.
        item.set_last_log(text.starts_with('[')
                              ? text
                              : "[" + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString() + "] " +
                                    text);
    }
    if (change.last_error)
        item.set_last_error(*change.last_error);
}

void QueueManager::clear()
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return;
    m_items.clear();
    m_cursor = 0;
    _announce();
    // Written now rather than after the quiet period. This also clears the pending flag that
    // _announce has just set, so the timer it started finds nothing left to save.
    _write_file();
}

void QueueManager::clear_runtime_feedback()
{
    std::lock_guard lock(m_mutex);
    bool changed_any = false;
    // The call stands left of || on purpose: the other way round, short-circuiting would skip
    // every item after the first one changed.
    for (QueueItem &item : m_items)
        changed_any = item.clear_runtime_feedback() || changed_any;
    if (changed_any)
        _announce();
}

QueueSnapshot QueueManager::items()
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

int QueueManager::count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_items.size());
}

// Hands out copies in turn and wraps round: with three items and the cursor at 2, it returns the
// third and moves to 0. The empty check also keeps the modulo from dividing by zero.
std::optional<QueueItem> QueueManager::next_item()
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return std::nullopt;
    QueueItem item = m_items[m_cursor];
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

    std::vector<QueueItem> restored;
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
        for (const Json &stored : restore_queue_items(document, new_uid_text))
            restored.push_back(QueueItem::from_restored(stored));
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
    // The flag is checked again because a flush or an immediate write may have saved the queue
    // since the timer was started.
    std::lock_guard lock(m_mutex);
    if (m_save_pending)
        _write_file();
}

bool QueueManager::_valid_index(int index) const
{
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
    return index >= 0 && static_cast<std::size_t>(index) < m_items.size();
}

void QueueManager::_announce()
{
    // A copy: a receiver on this thread may change the queue while it reads what it was given.
    const QueueSnapshot snapshot = m_items;
    // Emitted with the lock held. A receiver called directly may use the queue again on this
    // thread, but must not wait for another thread that needs it.
    emit changed(snapshot);
    emit count_changed(static_cast<int>(m_items.size()));
    _request_save();
}

void QueueManager::_request_save()
{
    m_save_pending = true;
    emit save_timer_restart_requested();
}

// The caller holds the lock. The flag is cleared before the attempt, so after a failure neither
// the timer nor a flush repeats the write until something requests a save again.
bool QueueManager::_write_file()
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
        // save_file returns text only on failure, so an empty string stands for success from here
        // on.
        failure = save_file(m_queue_file, QByteArray::fromStdString(bytes)).value_or(QString());
    }
    catch (const std::exception &error)
    {
        failure = QString::fromUtf8(error.what());
    }

    if (failure.isEmpty())
    {
        // Ends the streak, so a later failure is logged again.
        m_write_failing = false;
        return true;
    }
    // The queue in memory is intact and the next change tries again; one warning per streak of failures.
    if (!m_write_failing)
        VLOG_WARNING(log, "[QueueManager] Could not write queue file {}: {}", m_queue_file.toStdString(),
                     failure.toStdString());
    m_write_failing = true;
    return false;
}

void QueueManager::_set_aside_unusable_file(const std::string &reason)
{
    if (const std::optional<QString> target = set_aside(m_queue_file))
    {
        VLOG_WARNING(log, "[QueueManager] Unusable queue file ({}) moved to {}; starting with the queue as it was",
                     loggable_reason(reason), target->toStdString());
        return;
    }
    VLOG_WARNING(log, "[QueueManager] Unusable queue file ({}) could not be moved aside; the next save will replace {}",
                 loggable_reason(reason), m_queue_file.toStdString());
}
} // namespace vorn
