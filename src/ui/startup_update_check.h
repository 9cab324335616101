#pragma once

#include "platform/update_checker.h"
#include "platform/worker_thread.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vorn
{
// The release check shortly after start: a single-shot timer on the interface thread starts one
// background thread, which asks the release site, opens the release page at most once per version and
// hands its one message back to the interface thread through update_message.
//
// Destroying the object cancels a check that is still running and waits for it a short while; a
// check that still runs after that is left to end on its own and can no longer reach anything.
class StartupUpdateCheck final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StartupUpdateCheck)

public:
    static constexpr std::chrono::milliseconds START_DELAY{1500};
    static constexpr std::chrono::milliseconds SHUTDOWN_WAIT{2000};

    explicit StartupUpdateCheck(QObject *parent = nullptr);
    StartupUpdateCheck(update_checker::UpdateCheckerSettings settings, std::chrono::milliseconds delay,
                       QObject *parent = nullptr);
    ~StartupUpdateCheck() override;

    // Arms the start timer. Only the first call per object does anything.
    void _schedule_update_check();

    // The whole check on the calling thread: the message for the seller, or nothing when there is
    // nothing to say or the check failed (logged at DEBUG).
    static std::optional<QString> _run_update_check(const update_checker::UpdateChecker &checker);

    // Whether the check thread has been started, and whether it has ended.
    bool started() const { return m_started; }
    bool finished() const;

signals:
    // The check's one message, on the interface thread; the main window shows it with log_message.
    void update_message(const QString &text);

private:
    struct Link;

    void _start_update_check_thread();
    static void _queue_ui_message(const std::shared_ptr<Link> &link, const QString &text);

    const update_checker::UpdateCheckerSettings m_settings;
    const std::chrono::milliseconds m_delay;
    bool m_scheduled = false;
    bool m_started = false;
    std::shared_ptr<Link> m_link;
    WorkerThread m_worker;
};
} // namespace vorn
