#pragma once

#include "domain/json.h"
#include "domain/queue_item.h"
#include "domain/queue_request.h"
#include "platform/app_paths.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace vorn
{
// Copies of the queue's items, safe to hand to another thread.
using QueueSnapshot = std::vector<QueueItem>;

// Changes to one item that land together, under one hold of the queue and with one announcement.
struct QueueItemUpdate
{
    std::optional<QueueStatus> status{};
    int success_delta = 0;
    int failure_delta = 0;
    std::optional<std::string> last_toast{};
    // Text that does not begin with "[" gets the time of day in front.
    std::optional<std::string> last_log{};
    std::optional<std::string> last_error{};
    // The time of the final payment press to record ("" removes the record).
    std::optional<std::string> payment_sent_at{};
    // An item that needs checking keeps that status through every change but those that carry a
    // verdict on its payment: the site's own answer, or the seller's settling.
    bool settles_payment = false;
};
} // namespace vorn

Q_DECLARE_METATYPE(vorn::QueueSnapshot)

namespace vorn
{
// The persisted queue of storage-sale requests. The interface thread and the macro worker both change it;
// every operation runs under one re-entrant lock, announces each change with a snapshot and saves the queue
// file once the changes have paused for the quiet period. The object lives on the interface thread, where
// its save timer runs; changes made on other threads reach the timer through queued delivery.
class QueueManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueManager)

public:
    explicit QueueManager(QString queue_file = paths::QUEUE_STATE_FILE(),
                          std::chrono::milliseconds quiet_period = std::chrono::milliseconds(300),
                          QObject *parent = nullptr);
    ~QueueManager() override;

    // A new item for the request (see QueueItem::from_fields); the item gets a uid when the request has none.
    void add_item(const QueueRequest &request);
    // An item made elsewhere, as it is.
    void add_item(QueueItem item);
    void remove_at(int index);
    // Applies `change` to the item with this queue_uid. Items are found by their uid only, so a change
    // never lands on another item when the seller removes or adds items meanwhile. Returns false, and
    // changes nothing, when no item has it.
    bool update(const std::string &queue_uid, const QueueItemUpdate &change);
    // Applies `change` to every item that `select` picks, under one hold of the lock and with one
    // announcement when any was picked. Returns how many were.
    int update_where(const std::function<bool(const QueueItem &item)> &select, const QueueItemUpdate &change);
    // `update`, then the queue file written at once rather than after the quiet period: for a change
    // that must be on disk before the program acts on it. Returns false when no item has the uid or the
    // file could not be written (the change stays in memory, and the next save tries again).
    bool update_durably(const std::string &queue_uid, const QueueItemUpdate &change);
    void clear();
    void clear_runtime_feedback();

    QueueSnapshot items();
    QueueSnapshot get_items() { return items(); }
    int count() const;
    std::optional<QueueItem> next_item();
    void reset_cursor();

    // Restores the queue from the file and returns the number of items restored. A file that cannot be used
    // is renamed beside itself so that the next save does not destroy it.
    int load_minimal();

    // Writes the file now if a change is still waiting for its deferred save. Safe from any thread.
    void flush_pending_save();

signals:
    void changed(const vorn::QueueSnapshot &items);
    void count_changed(int count);
    // Carries a save request from whichever thread made the change to the save timer's own thread.
    void save_timer_restart_requested();

private slots:
    void _restart_save_timer();
    void _on_save_timer();

private:
    bool _valid_index(int index) const;
    static void _apply(QueueItem &item, const QueueItemUpdate &change);
    void _announce();
    void _request_save();
    // Returns whether the file now holds the queue.
    bool _write_file();
    void _set_aside_unusable_file(const std::string &reason);

    const QString m_queue_file;
    mutable std::recursive_mutex m_mutex;
    std::vector<QueueItem> m_items;
    std::size_t m_cursor = 0;
    QTimer *m_save_timer;
    bool m_save_pending = false;
    bool m_write_failing = false;
};
} // namespace vorn
