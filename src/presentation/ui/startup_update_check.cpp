/*
 * Runs one update check on a low-priority thread after a delay and reports its outcome as
 * update_message. A single-shot timer starts the thread, _run_update_check() turns the check into
 * a text or nothing, and _queue_ui_message() posts that text to the object's own thread. The check
 * thread reaches the object only through the shared Link, which can outlive it.
 */
#include "presentation/ui/startup_update_check.h"

#include "infrastructure/logger.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <utility>

namespace vorn
{
namespace
{
const Logger log = setup_logger("vorn.presentation.ui.startup_update_check");
}

// What the check thread shares with the object: the object itself while it lives, and the request
// to stop.
struct StartupUpdateCheck::Link
{
    // Guards `target`; `cancelled` is atomic because the request polls it without the lock.
    std::mutex mutex;
    StartupUpdateCheck *target = nullptr;
    std::atomic<bool> cancelled{false};
};

StartupUpdateCheck::StartupUpdateCheck(QObject *parent)
    : StartupUpdateCheck(update_checker::UpdateCheckerSettings{}, START_DELAY, parent)
{}

StartupUpdateCheck::StartupUpdateCheck(update_checker::UpdateCheckerSettings settings, std::chrono::milliseconds delay,
                                       QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_delay(delay), m_link(std::make_shared<Link>())
{
    m_link->target = this;
}

StartupUpdateCheck::~StartupUpdateCheck()
{
    {
        // Waits out a post in progress; after this block the thread finds no target and logs its
        // text instead.
        std::lock_guard lock(m_link->mutex);
        m_link->target = nullptr;
    }
    // Set before the wait, so that a request under way can end within it.
    m_link->cancelled = true;
    if (m_thread && !m_thread->wait(QDeadlineTimer(SHUTDOWN_WAIT)))
    {
        // Destroying a running QThread aborts the process; the thread holds only the shared link.
        VLOG_DEBUG(log, "Update check still running at shutdown; leaving it to end on its own.");
        (void)m_thread.release();
    }
}

bool StartupUpdateCheck::finished() const { return m_thread && m_thread->isFinished(); }

void StartupUpdateCheck::_schedule_update_check()
{
    if (m_scheduled)
        return;
    // Never cleared, so an object schedules at most one check.
    m_scheduled = true;
    // With `this` as context, the timer's call is dropped if the object is destroyed first.
    QTimer::singleShot(m_delay, this, &StartupUpdateCheck::_start_update_check_thread);
}

void StartupUpdateCheck::_start_update_check_thread()
{
    m_started = true;
    update_checker::UpdateCheckerSettings settings = m_settings;
    // Adds the link's flag to the caller's own cancellation test. The link is captured instead of
    // `this`, since the thread may outlive the object.
    settings.cancelled = [link = m_link, outer = m_settings.cancelled] {
        return link->cancelled.load() || (outer && outer());
    };
    m_thread.reset(QThread::create([link = m_link, settings = std::move(settings)] {
        const update_checker::UpdateChecker checker(settings);
        if (const auto message = _run_update_check(checker))
            _queue_ui_message(link, *message);
    }));
    m_thread->setObjectName(QStringLiteral("vorn-update-check"));
    m_thread->start(QThread::LowPriority);
}

std::optional<QString> StartupUpdateCheck::_run_update_check(const update_checker::UpdateChecker &checker)
{
    // An exception leaving the thread's function would end the process, so a failure is logged and
    // gives no message.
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

        // If the latest is 1.3.0 and no page opened, a previous value of 1.3.0 means it was
        // offered before; 1.2.0 or nothing means the opening failed.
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
    return std::nullopt;
}

void StartupUpdateCheck::_queue_ui_message(const std::shared_ptr<Link> &link, const QString &text)
{
    bool posted = false;
    {
        // Held across the post, so the destructor cannot clear the target between the test and the
        // call. The queued connection returns without running the signal's receivers under the
        // lock.
        std::lock_guard lock(link->mutex);
        if (StartupUpdateCheck *target = link->target)
            posted = QMetaObject::invokeMethod(
                target, [target, text] { emit target->update_message(text); }, Qt::QueuedConnection);
    }
    if (!posted)
        VLOG_INFO(log, "{}", text.toStdString());
}
} // namespace vorn
