/*
 * Runs one update check in the background and reports its message on the object's own thread. The
 * schedule call arms a timer, the timer starts the worker, the worker builds the text in
 * _run_update_check, and _queue_ui_message posts it as the signal. The thread may outlive the
 * object, so the two share a small link whose pointer the destructor clears under a mutex.
 */
#include "ui/startup_update_check.h"

#include "platform/logger.h"

#include <QMetaObject>
#include <QTimer>

#include <mutex>
#include <utility>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.presentation.ui.startup_update_check");
}

// What the check thread shares with the object: the object itself while it lives.
struct StartupUpdateCheck::Link
{
    std::mutex mutex;
    StartupUpdateCheck *target = nullptr;
};

StartupUpdateCheck::StartupUpdateCheck(QObject *parent)
    : StartupUpdateCheck(update_checker::UpdateCheckerSettings{}, START_DELAY, parent)
{}

StartupUpdateCheck::StartupUpdateCheck(update_checker::UpdateCheckerSettings settings, std::chrono::milliseconds delay,
                                       QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_delay(delay), m_link(std::make_shared<Link>()),
      m_worker(SHUTDOWN_WAIT)
{
    m_link->target = this;
}

// The worker, destroyed next, cancels a check still running and lets it go after SHUTDOWN_WAIT; it
// holds only the shared link, which no longer leads here.
StartupUpdateCheck::~StartupUpdateCheck()
{
    // The lock ends with this body, before the worker is destroyed, so a check about to post is
    // not blocked while the destructor waits for it.
    std::lock_guard lock(m_link->mutex);
    m_link->target = nullptr;
}

bool StartupUpdateCheck::finished() const { return m_worker.started() && !m_worker.running(); }

void StartupUpdateCheck::_schedule_update_check()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    // The timer is bound to this object, so destroying the object before the delay ends drops the
    // call.
    QTimer::singleShot(m_delay, this, &StartupUpdateCheck::_start_update_check_thread);
}

void StartupUpdateCheck::_start_update_check_thread()
{
    m_started = true;
    // Captures copies of the link and settings rather than this, which may be gone while the
    // thread still runs.
    m_worker.start("vorn-update-check", [link = m_link, settings = m_settings](std::stop_token stop) {
        update_checker::UpdateCheckerSettings cancellable = settings;
        cancellable.cancelled = [stop, outer = settings.cancelled] {
            // The caller's own cancel function may be unset, and calling an empty one would throw.
            return stop.stop_requested() || (outer && outer());
        };
        const update_checker::UpdateChecker checker(cancellable);
        if (const auto message = _run_update_check(checker))
            _queue_ui_message(link, *message);
    });
}

std::optional<QString> StartupUpdateCheck::_run_update_check(const update_checker::UpdateChecker &checker)
{
    try
    {
        const QString current = update_checker::get_current_version();
        const std::optional<QString> latest = checker.get_latest_version();
        if (!latest || latest->isEmpty())
            return std::nullopt;
        if (!update_checker::is_update_available(current, *latest))
            return std::nullopt;
        // Read before the page is opened, so that a version offered before can be told apart from a
        // page that failed to open.
        const std::optional<QString> previous = checker.last_prompted_version();
        const bool opened = checker.maybe_open_update_page(latest);

        // If the page did not open and the stored version equals the latest, say both 2.1, the
        // user was told before; with any other stored version the opening counts as failed.
        QString outcome;
        if (opened)
            outcome = QStringLiteral("업데이트 페이지를 열었습니다.");
        else if (previous == latest)
            outcome = QStringLiteral("이전에 업데이트 알림을 표시했습니다.");
        else
            outcome = QStringLiteral("업데이트 페이지를 열지 못했습니다.");
        return QStringLiteral("업데이트 필요: 최신 버전 ") + *latest + QStringLiteral("이 확인되었습니다. ") + outcome;
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log, "Update check failed.\n{}", describe_exception(error));
    }
    catch (...)
    {
        VLOG_DEBUG(log, "Update check failed.\n{}", describe_current_exception());
    }
    // Reached only after an exception, so a failed check looks to the caller like no update.
    return std::nullopt;
}

void StartupUpdateCheck::_queue_ui_message(const std::shared_ptr<Link> &link, const QString &text)
{
    bool posted = false;
    {
        // Held across the post, so the object cannot be destroyed between the test and the call.
        // Qt discards a queued call whose receiver dies before delivery.
        std::lock_guard lock(link->mutex);
        if (StartupUpdateCheck *target = link->target)
            posted = QMetaObject::invokeMethod(
                target, [target, text] { emit target->update_message(text); }, Qt::QueuedConnection);
    }
    if (!posted)
        VLOG_INFO(log, "{}", text.toStdString());
}
} // namespace vorn
