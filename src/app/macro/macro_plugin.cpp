#include "app/macro/macro_plugin.h"

#include "app/plugin_manager.h"
#include "app/run_report.h"
#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "browser/poll.h"
#include "domain/queue_item.h"
#include "platform/logger.h"
#include "site/site.h"

#include <algorithm>
#include <utility>

namespace vorn
{
namespace
{
using Clock = std::chrono::steady_clock;

const Logger &log() { return macro_log(); }

const char *const NEXT_ITEM_NOTE = "대기중..";
const char *const DONE_NOTE = "보관 신청 완료 - 큐에서 제거";
const char *const RELOGIN_FAILED_NOTE = "자동 재로그인 실패";
const char *const USER_STOP_NOTE = "사용자 중단";

// How long a start waits for a stopped run that is about to end before refusing.
constexpr std::chrono::milliseconds START_AFTER_STOP_WAIT{30};

std::chrono::milliseconds seconds_to_duration(double seconds)
{
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

bool passes_filter(const QueueItem &item, const std::optional<std::set<std::string>> &allowed)
{
    return !allowed || allowed->contains(item.queue_uid());
}

// "이름 (260 x1)" as the queue table shows the item, or its product id when it has no name.
QString item_label(const QueueItem &item)
{
    std::string label = trimmed_text(member_or_null(item.stored(), "name"));
    if (label.empty())
        label = item.product_id();
    const std::string size = trimmed_text(member_or_null(item.stored(), "size"));
    if (!size.empty())
        label += " (" + size + ")";
    return QString::fromStdString(label);
}

std::optional<std::string> uid_of(const QueueItem &item)
{
    return item.queue_uid().empty() ? std::nullopt : std::optional<std::string>(item.queue_uid());
}

// Leaves the session on a window that still exists, so that whoever opens the next tab has a
// current window to open it from: the base window when it is still open, else the first one left.
void settle_on_live_window(webdriver::Session &driver, const std::optional<std::string> &base)
{
    try
    {
        const auto handles = driver.window_handles();
        if (base && std::find(handles.begin(), handles.end(), *base) != handles.end())
            driver.switch_to_window(*base);
        else if (!handles.empty())
            driver.switch_to_window(handles.front());
    }
    catch (const std::exception &)
    {}
}

// Slots that have a tab now.
std::size_t tabbed_slots(const std::vector<std::shared_ptr<RunnerSlot>> &runner_slots)
{
    return static_cast<std::size_t>(std::count_if(runner_slots.begin(), runner_slots.end(),
                                                  [](const auto &slot) { return !slot->handle.empty(); }));
}
} // namespace

struct MacroPlugin::Run
{
    std::stop_token stop;
    AllowedUids allowed;
    QueueManager &queue;
    std::shared_ptr<webdriver::Session> driver;
    std::vector<SlotPtr> runner_slots;
    std::shared_ptr<RunReport> report;
};

MacroPlugin::MacroPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager,
                         MacroTimings timings, CredentialStore *credential_store)
    : PluginBase(name, browser, config, plugin_manager), m_timings(timings),
      m_workflow(
          std::make_unique<InventoryWorkflow>(plugin_manager, timings.workflow, site::SITE_ORIGIN(), credential_store))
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
    _finish_run_report(m_report, nullptr);
}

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
        const QueueManager *queue = plugin_manager() != nullptr ? plugin_manager()->queue() : nullptr;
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
                        report = std::move(report)](std::stop_token) { _run_queue_worker(stop, allowed, report); });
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
    m_stopper.start("vorn-macro-stop", [this](std::stop_token) { _finish_stop(); });
}

void MacroPlugin::_finish_stop()
{
    m_worker.wait(m_timings.stop_wait);

    {
        // From here on a worker that is still running finds the stop under this lock and leaves the
        // tabs and the statuses alone.
        std::lock_guard run_lock(m_run_mutex);
        try
        {
            if (browser().has_driver() && (m_base_handle || !m_open_tabs.empty()))
                _close_run_tabs(*browser().get_driver());
        }
        catch (const std::exception &)
        {}
        _mark_stopped_items();
        if (_finish_run_report(m_report, _queue()))
            _announce_run_end(RunEnd::Reason::stopped, _queue());
        m_open_tabs.clear();
        m_base_handle.reset();
    }
    emit macro_status_signal(false);
}

void MacroPlugin::_close_run_tabs(webdriver::Session &driver)
{
    for (const std::string &handle : m_open_tabs)
        release_tab(driver, handle);
    BrowserLease lease(driver, {});
    if (m_base_handle)
    {
        try
        {
            driver.switch_to_window(*m_base_handle);
        }
        catch (const std::exception &)
        {}
    }
    for (const std::string &handle : std::vector<std::string>(m_open_tabs))
    {
        try
        {
            driver.switch_to_window(handle);
            driver.close_window();
        }
        catch (const std::exception &)
        {}
    }
    settle_on_live_window(driver, m_base_handle);
}

QueueManager *MacroPlugin::_queue() const
{
    try
    {
        return plugin_manager() != nullptr ? plugin_manager()->queue() : nullptr;
    }
    catch (const std::exception &)
    {
        return nullptr;
    }
}

void MacroPlugin::_note_for_report(Run &run, const RunnerSlot &slot, ReportNote note)
{
    try
    {
        const std::optional<QueueItem> found = _slot_item(run.queue, slot);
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

bool MacroPlugin::_finish_run_report(const std::shared_ptr<RunReport> &report, QueueManager *queue)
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

void MacroPlugin::_announce_run_end(RunEnd::Reason reason, QueueManager *queue)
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

void MacroPlugin::_mark_stopped_items()
{
    try
    {
        QueueManager *queue = _queue();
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

void MacroPlugin::_run_queue_worker(std::stop_token stop, AllowedUids allowed, std::shared_ptr<RunReport> report)
{
    std::shared_ptr<webdriver::Session> driver;
    QueueManager *queue = nullptr;
    bool tabs_opened = false;
    RunEnd::Reason reason = RunEnd::Reason::all_done;
    try
    {
        queue = plugin_manager() != nullptr ? plugin_manager()->queue() : nullptr;
        if (queue == nullptr)
            throw std::runtime_error("the queue is not set");
        // "중단" during a first-run driver download ends the download too.
        driver = browser().get_driver(stop);
        Run run{stop, std::move(allowed), *queue, driver, {}, report};

        if (!_has_pending_queue_items(run.queue, run.allowed))
        {
            VLOG_INFO(log(), "실행 가능한 대기열 항목이 없어 매크로를 즉시 종료합니다.");
        }
        else if (_begin_run(run))
        {
            tabs_opened = true;
            bool relogin_failed = false;
            while (!stop.stop_requested() && !relogin_failed)
            {
                _maybe_attach_new_slots(run);
                if (run.runner_slots.empty())
                {
                    if (!_has_pending_queue_items(run.queue, run.allowed))
                        break;
                    if (!sleep_unless_stopped(m_timings.idle_wait, stop))
                        break;
                    continue;
                }
                const std::vector<SlotPtr> pass = run.runner_slots;
                for (std::size_t position = 0; position < pass.size(); ++position)
                {
                    if (stop.stop_requested())
                        break;
                    const TurnEnd end = _run_turn(run, pass[position], position);
                    if (end == TurnEnd::end_run)
                        relogin_failed = true;
                    if (end != TurnEnd::next_slot)
                        break;
                }
            }
            if (relogin_failed)
                reason = RunEnd::Reason::relogin_failed;
        }
    }
    catch (const webdriver::WebDriverError &error)
    {
        reason = webdriver::is_browser_gone(error) ? RunEnd::Reason::browser_lost : RunEnd::Reason::failed;
        if (!stop.stop_requested())
            VLOG_ERROR(log(), "매크로 작업 종료: {}", error.what());
    }
    catch (const std::exception &error)
    {
        reason = RunEnd::Reason::failed;
        if (!stop.stop_requested())
            VLOG_ERROR(log(), "매크로 작업 종료: {}", error.what());
    }
    catch (...)
    {
        reason = RunEnd::Reason::failed;
        VLOG_ERROR(log(), "매크로 작업 종료: 알 수 없는 오류");
    }

    {
        std::lock_guard run_lock(m_run_mutex);
        // A stopped run is the stop's to report.
        if (!stop.stop_requested())
        {
            if (tabs_opened)
            {
                // A run that ended by itself leaves no tab of its own behind, and the base window current.
                try
                {
                    _close_run_tabs(*driver);
                }
                catch (...)
                {}
                m_open_tabs.clear();
                m_base_handle.reset();
            }
            if (_finish_run_report(report, queue))
                _announce_run_end(reason, queue);
        }
    }
    emit macro_status_signal(false);
}

bool MacroPlugin::_begin_run(Run &run)
{
    std::lock_guard run_lock(m_run_mutex);
    if (run.stop.stop_requested())
        return false;
    m_open_tabs.clear();
    m_base_handle.reset();
    BrowserLease lease(*run.driver, {});
    try
    {
        m_base_handle = run.driver->current_window_handle();
    }
    catch (const webdriver::NoSuchWindowError &)
    {
        // The window that was current is gone; the first one left stands in for it.
        const auto handles = run.driver->window_handles();
        if (handles.empty())
            throw;
        run.driver->switch_to_window(handles.front());
        m_base_handle = handles.front();
    }
    return true;
}

bool MacroPlugin::_has_pending_queue_items(QueueManager &queue, const AllowedUids &allowed) const
{
    try
    {
        const QueueSnapshot items = queue.items();
        return std::any_of(items.begin(), items.end(),
                           [&](const QueueItem &item) { return passes_filter(item, allowed) && item.is_pending(); });
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "대기열 조회 실패: {}", error.what());
        return false;
    }
}

void MacroPlugin::_maybe_attach_new_slots(Run &run)
{
    QueueSnapshot items;
    try
    {
        items = run.queue.items();
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "대기열을 확인하지 못했습니다: {}", error.what());
        return;
    }

    std::set<std::string> identities;
    for (const SlotPtr &slot : run.runner_slots)
        identities.insert(slot->identity());

    for (std::size_t position = 0; position < items.size(); ++position)
    {
        if (run.stop.stop_requested())
            return;
        const QueueItem &item = items[position];
        if (!passes_filter(item, run.allowed) || !item.is_pending())
            continue;
        const std::vector<RunVariant> variants = _normalize_variants_from_item(item.stored());
        const int total = _total_variant_quantity(variants, item.stored());
        const std::string identity = slot_identity(uid_of(item), item.product_id(), std::optional<int>(total));
        if (identities.contains(identity))
            continue;
        const bool with_tab = std::cmp_less(tabbed_slots(run.runner_slots), m_timings.slot_tabs);
        if (SlotPtr slot = _open_slot_for_queue_item(run, item, static_cast<int>(position),
                                                     static_cast<int>(items.size()), with_tab))
        {
            identities.insert(slot->identity());
            run.runner_slots.push_back(std::move(slot));
        }
    }
}

MacroPlugin::SlotPtr MacroPlugin::_open_slot_for_queue_item(Run &run, const QueueItem &item, int position,
                                                            int item_count, bool with_tab)
{
    std::lock_guard run_lock(m_run_mutex);
    if (run.stop.stop_requested())
        return nullptr;

    auto slot = std::make_shared<RunnerSlot>();
    slot->pid = item.product_id();
    slot->variants = _normalize_variants_from_item(item.stored());
    slot->total_quantity = _total_variant_quantity(slot->variants, item.stored());
    slot->queue_uid = uid_of(item);
    slot->initial_index = position;
    slot->attempt = 0;
    slot->current_task = FormStage::fill_sizes;
    if (with_tab)
    {
        BrowserLease lease(*run.driver, {});
        if (!_open_slot_tab(run, lease, *slot, position, item_count))
            return nullptr;
    }
    run.report->note_item(item);
    return slot;
}

bool MacroPlugin::_open_slot_tab(Run &run, BrowserLease &lease, RunnerSlot &slot, int position, int item_count)
{
    std::string handle;
    try
    {
        try
        {
            handle = run.driver->new_window("tab");
        }
        catch (const webdriver::NoSuchWindowError &)
        {
            // The current window was closed (by hand, say): a tab opens only from a live one.
            settle_on_live_window(*run.driver, m_base_handle);
            handle = run.driver->new_window("tab");
        }
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 새 탭 생성 실패: {}", slot.pid, error.what());
        return false;
    }
    // Listed at once, so that the tab is closed with the run even when the rest fails; claimed, so that
    // a search that can open no tab never falls back to it.
    m_open_tabs.push_back(handle);
    claim_tab(*run.driver, handle);
    slot.handle = handle;
    slot.current_task = FormStage::fill_sizes;
    slot.started_at = Clock::now();
    slot.turned_at = slot.started_at;
    try
    {
        lease.rebind(handle);
        run.driver->navigate(site::inventory_url(slot.pid));
    }
    catch (const std::exception &)
    {
        // The turn finds out whether the tab is usable.
    }
    VLOG_INFO(log(), "🎯 큐 아이템 처리 중... (제품 ID: {}, {}/{})", slot.pid, position + 1, item_count);
    return true;
}

bool MacroPlugin::_give_slot_a_tab(Run &run, BrowserLease &lease, const SlotPtr &slot)
{
    webdriver::Session &driver = *run.driver;
    if (!std::cmp_less(tabbed_slots(run.runner_slots), m_timings.slot_tabs))
    {
        SlotPtr oldest;
        for (const SlotPtr &other : run.runner_slots)
        {
            if (other != slot && !other->handle.empty() && (!oldest || other->turned_at < oldest->turned_at))
                oldest = other;
        }
        if (oldest)
        {
            // Its form is given up: its next turn starts again from the page.
            try
            {
                lease.rebind(oldest->handle);
                driver.close_window();
            }
            catch (const std::exception &)
            {}
            std::erase(m_open_tabs, oldest->handle);
            release_tab(driver, oldest->handle);
            oldest->handle.clear();
            oldest->current_task = FormStage::fill_sizes;
            try
            {
                lease.rebind({});
                settle_on_live_window(driver, m_base_handle);
            }
            catch (const std::exception &)
            {}
        }
    }
    int position = slot->initial_index;
    int item_count = 0;
    try
    {
        const QueueSnapshot items = run.queue.items();
        item_count = static_cast<int>(items.size());
        position = std::max(0, _find_queue_index(items, *slot));
    }
    catch (const std::exception &)
    {}
    return _open_slot_tab(run, lease, *slot, position, item_count);
}

void MacroPlugin::_remove_runner_slot(Run &run, const SlotPtr &slot, std::size_t position_hint)
{
    if (position_hint < run.runner_slots.size() && run.runner_slots[position_hint] == slot)
    {
        run.runner_slots.erase(run.runner_slots.begin() + static_cast<std::ptrdiff_t>(position_hint));
        return;
    }
    std::erase(run.runner_slots, slot);
}

MacroPlugin::TurnEnd MacroPlugin::_run_turn(Run &run, const SlotPtr &slot_ptr, std::size_t position)
{
    RunnerSlot &slot = *slot_ptr;
    webdriver::Session &driver = *run.driver;
    const auto drop_slot = [&] {
        std::erase(m_open_tabs, slot.handle);
        release_tab(driver, slot.handle);
        _remove_runner_slot(run, slot_ptr, position);
    };

    std::optional<BrowserLease> lease;
    {
        std::unique_lock run_lock(m_run_mutex);
        if (run.stop.stop_requested())
            return TurnEnd::stopped;
        lease.emplace(driver, std::string());
        if (slot.handle.empty() && !_give_slot_a_tab(run, *lease, slot_ptr))
        {
            // Tried again at its next turn; a browser that opens no tab is not asked again at once.
            lease.reset();
            run_lock.unlock();
            return sleep_unless_stopped(m_timings.idle_wait, run.stop) ? TurnEnd::next_slot : TurnEnd::stopped;
        }
        slot.turned_at = Clock::now();
        const auto handles = driver.window_handles(); // a browser that is gone ends the run here
        if (std::find(handles.begin(), handles.end(), slot.handle) == handles.end())
        {
            VLOG_DEBUG(log(), "상품 {} - 탭이 이미 닫혀있음, 정리", slot.pid);
            drop_slot();
            return TurnEnd::next_slot;
        }
        try
        {
            if (slot.handle.empty())
                throw webdriver::NoSuchWindowError("no such window", "slot has no window handle");
            lease->rebind(slot.handle);
        }
        catch (const webdriver::NoSuchWindowError &)
        {
            VLOG_DEBUG(log(), "상품 {} - 탭 접근 실패, 정리", slot.pid);
            drop_slot();
            return TurnEnd::next_slot;
        }

        const std::optional<std::string> uid = _slot_item_uid(run.queue, slot);
        if (uid)
            _note_for_report(run, slot, ReportNote::turn);
        try
        {
            VLOG_DEBUG(log(), "상품 {} - 탭 전환 완료 (URL: {})", slot.pid, driver.current_url());
        }
        catch (const std::exception &)
        {
            VLOG_DEBUG(log(), "상품 {} - 탭 전환 완료 (URL 확인 실패)", slot.pid);
        }
        if (uid)
        {
            try
            {
                run.queue.update(*uid, {.status = QueueStatus::in_progress});
                // The item after this one in the queue hears that it comes next.
                const QueueSnapshot items = run.queue.items();
                const auto found = std::find_if(items.begin(), items.end(),
                                                [&uid](const QueueItem &item) { return item.queue_uid() == *uid; });
                if (found != items.end() && items.size() > 1)
                {
                    const auto next = std::next(found) == items.end() ? items.begin() : std::next(found);
                    run.queue.update(next->queue_uid(), {.last_log = NEXT_ITEM_NOTE});
                }
            }
            catch (const std::exception &)
            {}
        }
    }

    // The slot's tab is closed and the slot dropped; the lease goes on in whatever window is current.
    const auto close_slot_tab = [&] {
        try
        {
            lease->resume();
            driver.close_window();
        }
        catch (const std::exception &)
        {}
        try
        {
            lease->rebind({});
            if (!lease->is_held())
                lease->resume();
            settle_on_live_window(driver, m_base_handle);
        }
        catch (const std::exception &)
        {}
        lease->pause();
        drop_slot();
    };

    // Step loop: the stages a step hands on to are run at once, within this turn.
    StepResult result;
    while (true)
    {
        std::optional<std::string> error;
        try
        {
            if (!lease->is_held())
                lease->resume();
            result = m_workflow->run_step(*lease, slot, run.queue, run.stop);
        }
        catch (const std::exception &step_error)
        {
            error = step_error.what();
            result = StepResult::wait();
        }
        lease->pause();

        std::lock_guard run_lock(m_run_mutex);
        // The site's confirmation is the payment's verdict: it is written even when a stop came meanwhile.
        const bool confirmed = result.kind == StepResult::Kind::confirmed && !error;
        if (run.stop.stop_requested())
        {
            if (confirmed)
                _record_completion(run, slot);
            else
                _announce_if_needs_check(run, slot);
            return TurnEnd::stopped;
        }
        // A payment press without a verdict ends the slot's work: nothing here may press again.
        if (!confirmed && (_announce_if_needs_check(run, slot) || result.kind == StepResult::Kind::unconfirmed))
        {
            if (error)
                VLOG_ERROR(log(), "상품 {} 탭 실행 중 오류: {}", slot.pid, *error);
            close_slot_tab();
            return TurnEnd::next_slot;
        }
        // Found again after every step by its uid: the seller may have moved or removed it meanwhile.
        const bool next_stage = result.kind == StepResult::Kind::go_on;
        const std::string label = stage_label(slot.current_task);
        _note_for_report(run, slot, ReportNote::seen); // the step's toast, if it met one
        QueueItemUpdate change;
        if (result.kind == StepResult::Kind::relogin_failed && !error)
        {
            change = {
                .status = QueueStatus::waiting, .last_log = RELOGIN_FAILED_NOTE, .last_error = RELOGIN_FAILED_NOTE};
        }
        else
        {
            change.last_log = label;
            if (error)
            {
                change.status = QueueStatus::waiting;
                change.last_error = *error;
            }
            else if (next_stage)
            {
                change.status = QueueStatus::in_progress;
            }
        }
        const bool found = _update_slot_item(run.queue, slot, change);
        if (found && !(result.kind == StepResult::Kind::relogin_failed && !error))
            ++slot.attempt;
        if (error)
        {
            VLOG_ERROR(log(), "상품 {} 탭 실행 중 오류: {}", slot.pid, *error);
        }
        else if (result.kind == StepResult::Kind::relogin_failed)
        {
            VLOG_ERROR(log(), "세션 만료 및 자동 재로그인 실패. 매크로를 중단합니다.");
            return TurnEnd::end_run;
        }
        if (found)
            VLOG_INFO(log(), "상품 {} - {}차 시도 ({})", slot.pid, slot.attempt, label);
        if (confirmed)
            _record_completion(run, slot);
        if (next_stage)
        {
            VLOG_DEBUG(log(), "상품 {} - 작업 단계 전환: {}, 즉시 다음 단계 실행", slot.pid, step_word(result));
            continue;
        }
        break;
    }

    if (result.kind == StepResult::Kind::confirmed)
    {
        if (!_respect_min_success_duration(run, slot))
            return TurnEnd::stopped;
        std::lock_guard run_lock(m_run_mutex);
        if (run.stop.stop_requested())
            return TurnEnd::stopped;
        close_slot_tab();
        return TurnEnd::next_slot;
    }

    if (slot.cooldown.value_or(0.0) > 0.0)
    {
        VLOG_DEBUG(log(), "상품 {} - 슬롯 쿨다운 대기: {:g}초", slot.pid, *slot.cooldown);
        const bool slept = sleep_unless_stopped(seconds_to_duration(*slot.cooldown), run.stop);
        slot.cooldown = 0.0;
        if (!slept)
            return TurnEnd::stopped;
    }
    std::lock_guard run_lock(m_run_mutex);
    if (run.stop.stop_requested())
        return TurnEnd::stopped;
    _update_slot_item(run.queue, slot, {.status = QueueStatus::waiting});
    return TurnEnd::next_slot;
}

void MacroPlugin::_record_completion(Run &run, const RunnerSlot &slot)
{
    std::optional<QString> completed;
    if (_update_slot_item(run.queue, slot,
                          {.status = QueueStatus::completed,
                           .success_delta = 1,
                           .last_log = DONE_NOTE,
                           .last_error = std::string(),
                           .payment_sent_at = std::string(),
                           .settles_payment = true}))
    {
        _note_for_report(run, slot, ReportNote::completed);
        if (const std::optional<QueueItem> item = _slot_item(run.queue, slot))
            completed = item_label(*item);
    }
    if (completed)
        emit item_completed(*completed);
    VLOG_INFO(log(), "상품 {} - 보관 신청 완료", slot.pid);
}

bool MacroPlugin::_announce_if_needs_check(Run &run, const RunnerSlot &slot)
{
    const std::optional<QueueItem> item = _slot_item(run.queue, slot);
    if (!item || !item->needs_check())
        return false;
    _note_for_report(run, slot, ReportNote::seen);
    VLOG_WARNING(log(), "상품 {} - 결제 확인 필요: 사이트에서 결제 여부를 확인하세요", slot.pid);
    emit item_needs_check(item_label(*item));
    return true;
}

bool MacroPlugin::_respect_min_success_duration(Run &run, RunnerSlot &slot)
{
    const auto cooldown = m_timings.success_cooldown;
    if (cooldown.count() > 0)
    {
        const double cooldown_seconds = std::chrono::duration<double>(cooldown).count();
        const double elapsed = std::chrono::duration<double>(Clock::now() - slot.started_at).count();
        VLOG_DEBUG(log(), "상품 {} - 보관 신청 완료, {:.1f}초 쿨다운 대기, 직전 사이클 {:.1f}초", slot.pid,
                   cooldown_seconds, elapsed);
        if (!sleep_unless_stopped(cooldown, run.stop))
            return false;
    }
    slot.started_at = Clock::now();
    return true;
}
} // namespace vorn
