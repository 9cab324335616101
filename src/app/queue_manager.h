#pragma once

#include "domain/json.h"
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
using QueueSnapshot = std::vector<Json>;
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

    // Throws std::invalid_argument, leaving the queue unchanged, when a quantity cannot be read.
    void add_item(const Json &item);
    void remove_at(int index);
    void update_status(int index, const std::string &status);
    void update_counters(int index, int success_delta = 0, int failure_delta = 0);
    void update_last_toast(int index, const std::string &text);
    // Text that does not begin with "[" gets the time of day in front; other values are stored as text.
    void update_last_log(int index, const Json &text);
    void update_last_error(int index, const std::string &text);
    void clear();
    void clear_runtime_feedback();
    // Runs `change` under one hold of the queue's lock, given the items as they are (and as each update
    // operation it calls leaves them). A removal or an addition from another thread waits until it
    // is done, so an index read from `items` stays the index of that item for every update it makes.
    void edit(const std::function<void(const QueueSnapshot &items)> &change);

    QueueSnapshot items();
    QueueSnapshot get_items() { return items(); }
    int count() const;
    std::optional<Json> next_item();
    void reset_cursor();

    // Restores the queue from the file and returns the number of items restored. A file that cannot be used
    // is renamed beside itself so that the next save does not destroy it.
    int load_minimal();

    // Writes the file now if a change is still waiting for its deferred save. Safe from any thread.
    void flush_pending_save();

signals:
    void changed(const vorn::QueueSnapshot &items);
    void count_changed(int count);
    void _request_restart_timer();

private slots:
    void _restart_save_timer();
    void _on_save_timer();

private:
    bool _valid_index(int index) const;
    QueueSnapshot _snapshot();
    void _announce();
    void _request_save();
    void _write_file();
    void _set_aside_unusable_file(const std::string &reason);

    const QString m_queue_file;
    mutable std::recursive_mutex m_mutex;
    std::vector<Json> m_items;
    std::size_t m_cursor = 0;
    QTimer *m_save_timer;
    bool m_save_pending = false;
    bool m_write_failing = false;
};
} // namespace vorn
