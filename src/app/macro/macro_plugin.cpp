#include "app/macro/macro_plugin.h"

#include "app/macro/macro_run.h"
#include "app/queue_manager.h"
#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "domain/queue_item.h"
#include "platform/logger.h"
#include "site/site.h"

#include <algorithm>
#include <utility>

namespace vorn
{
namespace
{
const Logger &log() { return macro_log(); }

const char *const USER_STOP_NOTE = "사용자 중단";

// How long a start waits for a stopped run that is about to end before refusing.
constexpr std::chrono::milliseconds START_AFTER_STOP_WAIT{30};

} // namespace

MacroPlugin::MacroPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager,
                         Relogin *relogin, QueueManager *queue, MacroTimings timings, CredentialStore *credential_store)
    : PluginBase(name, browser, config, plugin_manager), m_timings(timings), m_queue(queue),
      m_workflow(std::make_unique<InventoryWorkflow>(relogin, timings.workflow, site::SITE_ORIGIN(), credential_store))
{}

MacroPlugin::~MacroPlugin()
{
    m_stop.request_stop();
    m_stopper.wait();
    if (!m_worker.started())
        return;
    m_worker.wait();
    // A run cut short by the plugin's end still leaves its report, as last seen: the queue may be gone.
    std::lock_guard run_lock(m_run_mutex);
    finish_run_report(m_report, nullptr);
}

// An empty set counts as no filter; kept as it is, it would let no item through. The filter is
// read once at a start, so a change made during a run applies to the next one.
void MacroPlugin::set_queue_run_filter(const std::optional<QSet<QString>> &uids)
{
    if (uids && !uids->isEmpty())
        m_run_filter = uids;
    else
        m_run_filter.reset();
}

bool MacroPlugin::is_running() const { return m_worker.running(); }

bool MacroPlugin::is_stopping() const { return m_stopper.running(); }

bool MacroPlugin::wait_for_stop(std::chrono::milliseconds limit) { return m_stopper.wait(limit); }

// Waits without a limit for both threads, so it must not be called from either of them. The worker
// needs its own wait, because the stopper gives up on it after stop_wait.
void MacroPlugin::stop_and_wait_for_end()
{
    if (is_running())
        stop_macro();
    m_stopper.wait();
    m_worker.wait();
}

void MacroPlugin::start_macro_dialog()
{
    if (is_running() && !m_stop.stop_requested())
        return;
    if (is_running() || is_stopping())
    {
        // The worker of a stopped run is still finishing its last browser command, or the stop is
        // still closing its tabs. A new start must not be swallowed by them, nor hold the window up
        // waiting: it is refused out loud unless they end within a moment (a worker that has just
        // said its last word).
        const auto moment = std::chrono::steady_clock::now() + START_AFTER_STOP_WAIT;
        const auto remaining = [moment] {
            return std::max(std::chrono::milliseconds(0),
                            std::chrono::ceil<std::chrono::milliseconds>(moment - std::chrono::steady_clock::now()));
        };
        if (!wait_for_stop(remaining()) || !m_worker.wait(remaining()))
        {
            VLOG_WARNING(log(), "이전 매크로 작업이 아직 종료되지 않아 시작할 수 없습니다.");
            emit macro_status_signal(false);
            return;
        }
    }
    try
    {
        const QueueManager *queue = m_queue;
        if (queue == nullptr || queue->count() == 0)
        {
            emit macro_status_signal(false);
            return;
        }

        AllowedUids allowed;
        if (m_run_filter)
        {
            allowed.emplace();
            for (const QString &uid : *m_run_filter)
                allowed->insert(uid.toStdString());
        }

        m_stop = std::stop_source();
        auto report = std::make_shared<RunReport>();
        {
            std::lock_guard run_lock(m_run_mutex);
            m_report = report;
            m_run_is_selection = allowed.has_value();
        }
        // Told before the worker can tell its end: both go out queued, and a worker that ends at once
        // (nothing pending, no browser) must not be heard before the start.
        emit macro_status_signal(true);
        m_worker.start("vorn-macro-worker",
                       [this, stop = m_stop.get_token(), allowed = std::move(allowed),
                        report = std::move(report)](std::stop_token) { run_queue_worker(stop, allowed, report); });
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "매크로 시작 실패: {}", error.what());
        emit macro_status_signal(false);
    }
}

void MacroPlugin::stop_macro()
{
    m_stop.request_stop();
    if (is_stopping())
        return;
    // Waiting for the worker and for the browser lease to close the tabs can take seconds (a command
    // in flight, a re-login holding the lease): never on the caller's thread, which is the window's.
    m_stopper.start("vorn-macro-stop", [this](std::stop_token) { finish_stop(); });
}

void MacroPlugin::finish_stop()
{
    m_worker.wait(m_timings.stop_wait);

    {
        // From here on a worker that is still running finds the stop under this lock and leaves the
        // tabs and the statuses alone.
        std::lock_guard run_lock(m_run_mutex);
        try
        {
            if (browser().has_driver() && !m_tabs.is_empty())
                m_tabs.close_all(*browser().get_driver());
        }
        catch (const std::exception &)
        {}
        mark_stopped_items();
        if (finish_run_report(m_report, m_queue))
            announce_run_end(RunEnd::Reason::stopped, m_queue);
        m_tabs.forget_all();
    }
    emit macro_status_signal(false);
}

void MacroPlugin::note_for_report(Run &run, const RunnerSlot &slot, ReportNote note)
{
    try
    {
        const std::optional<QueueItem> found = slot_item(run.queue, slot);
        if (!found)
            return;
        const QueueItem &item = *found;
        switch (note)
        {
        case ReportNote::seen:
            run.report->note_item(item);
            break;
        case ReportNote::turn:
            run.report->note_turn(item);
            break;
        case ReportNote::completed:
            run.report->note_completed(item);
            break;
        }
    }
    catch (const std::exception &)
    {}
}

bool MacroPlugin::finish_run_report(const std::shared_ptr<RunReport> &report, QueueManager *queue)
{
    if (!report || !report->claim_once())
        return false;
    std::optional<QueueSnapshot> items;
    try
    {
        if (queue != nullptr)
            items = queue->items();
    }
    catch (const std::exception &)
    {}
    save_run_report(*report, items);
    if (m_report == report)
        m_report.reset();
    return true;
}

void MacroPlugin::announce_run_end(RunEnd::Reason reason, QueueManager *queue)
{
    RunEnd end;
    end.reason = reason;
    end.selection = m_run_is_selection;
    try
    {
        if (queue != nullptr)
        {
            for (const QueueItem &item : queue->items())
            {
                if (item.is_completed())
                    ++end.done;
                else if (item.needs_check())
                    ++end.needs_check;
                else if (item.is_pending())
                    ++end.pending;
            }
        }
    }
    catch (const std::exception &)
    {}
    emit run_ended(end);
}

void MacroPlugin::mark_stopped_items()
{
    try
    {
        QueueManager *queue = m_queue;
        if (queue == nullptr)
            return;
        queue->update_where(
            [](const QueueItem &item) {
                const std::optional<QueueStatus> status = item.status();
                return status == QueueStatus::waiting || status == QueueStatus::in_progress;
            },
            {.status = QueueStatus::stopped, .last_log = USER_STOP_NOTE});
    }
    catch (const std::exception &)
    {}
}

} // namespace vorn
