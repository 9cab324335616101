// The macro's run: its queue of slots, their tabs, and the passes over them.
#include "app/macro/macro_run.h"

#include "app/queue_manager.h"
#include "browser/browser_manager.h"
#include "browser/poll.h"
#include "domain/queue_item.h"
#include "site/site.h"

#include <algorithm>
#include <utility>

namespace vorn
{
namespace
{
using Clock = std::chrono::steady_clock;

const Logger &log() { return macro_log(); }

// An absent set lets every item through, while a set that is present but empty lets none through.
bool passes_filter(const QueueItem &item, const std::optional<std::set<std::string>> &allowed)
{
    return !allowed || allowed->contains(item.queue_uid());
}

// An empty uid becomes nullopt, which makes slot_identity fall back to product id and quantity for
// such an item.
std::optional<std::string> uid_of(const QueueItem &item)
{
    return item.queue_uid().empty() ? std::nullopt : std::optional<std::string>(item.queue_uid());
}

// Slots that have a tab now.
std::size_t tabbed_slots(const std::vector<std::shared_ptr<RunnerSlot>> &runner_slots)
{
    return static_cast<std::size_t>(std::count_if(runner_slots.begin(), runner_slots.end(),
                                                  [](const auto &slot) { return !slot->handle.empty(); }));
}
} // namespace

void MacroPlugin::run_queue_worker(std::stop_token stop, AllowedUids allowed, std::shared_ptr<RunReport> report)
{
    // These live outside the try because the closing block needs them after an exception.
    // tabs_opened turns true only after begin_run has succeeded, so the driver has been obtained
    // by the time close_all dereferences it.
    std::shared_ptr<webdriver::Session> driver;
    QueueManager *queue = nullptr;
    bool tabs_opened = false;
    RunEnd::Reason reason = RunEnd::Reason::all_done;
    try
    {
        queue = m_queue;
        if (queue == nullptr)
            throw std::runtime_error("the queue is not set");
        // "중단" during a first-run driver download ends the download too.
        driver = browser().get_driver(stop);
        Run run{stop, std::move(allowed), *queue, driver, {}, report};

        if (!has_pending_items(run.queue, run.allowed))
        {
            VLOG_INFO(log(), "실행 가능한 대기열 항목이 없어 매크로를 즉시 종료합니다.");
        }
        else if (begin_run(run))
        {
            tabs_opened = true;
            if (!run_passes(run))
                reason = RunEnd::Reason::relogin_failed;
        }
    }
    catch (const webdriver::WebDriverError &error)
    {
        // A lost browser gets its own reason, so that announce_run_end can tell it from other
        // driver errors.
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
        // Held from the stop check to the announcement. Turns and tab openings take the same mutex
        // and read the stop flag under it, so tab work and the end of the run do not interleave.
        std::lock_guard run_lock(m_run_mutex);
        // A stopped run is the stop's to report.
        if (!stop.stop_requested())
        {
            if (tabs_opened)
            {
                // A run that ended by itself leaves no tab of its own behind, and the base window current.
                try
                {
                    m_tabs.close_all(*driver);
                }
                catch (...)
                {}
                // Runs even when close_all threw, because that exception is swallowed just above.
                m_tabs.forget_all();
            }
            if (finish_run_report(report, queue))
                announce_run_end(reason, queue);
        }
    }
    // Emitted on every path, stopped runs included, and outside the locked block, so m_run_mutex
    // has been released when handlers run.
    emit macro_status_signal(false);
}

// Alternates between taking up new queue items and giving each slot one turn. Returns false only
// when a turn answers end_run; a stop and a drained queue both return true, which leaves the
// worker's reason at all_done.
bool MacroPlugin::run_passes(Run &run)
{
    while (!run.stop.stop_requested())
    {
        attach_new_slots(run);
        // No slots does not mean no work: a queue read or a tab opening may have failed in
        // attach_new_slots. The loop then waits idle_wait and tries again as long as pending items
        // are left.
        if (run.runner_slots.empty())
        {
            if (!has_pending_items(run.queue, run.allowed))
                return true;
            if (!sleep_unless_stopped(m_timings.idle_wait, run.stop))
                return true;
            continue;
        }
        // The pass walks a copy, because turns remove slots from run.runner_slots. With slots A,
        // B, C and A finished in its turn, the live list shrinks to B, C, yet the copy still
        // yields B at position 1. The position is therefore only a hint for remove_runner_slot.
        const std::vector<SlotPtr> pass = run.runner_slots;
        for (std::size_t position = 0; position < pass.size(); ++position)
        {
            if (run.stop.stop_requested())
                break;
            const TurnEnd end = run_turn(run, pass[position], position);
            if (end == TurnEnd::end_run)
                return false;
            if (end != TurnEnd::next_slot)
                break;
        }
    }
    return true;
}

bool MacroPlugin::begin_run(Run &run)
{
    std::lock_guard run_lock(m_run_mutex);
    // Read under the mutex, so a stop requested before this point begins no tabs and the worker
    // leaves tabs_opened false.
    if (run.stop.stop_requested())
        return false;
    m_tabs.begin(run.driver);
    return true;
}

// A queue read that throws is logged and counts as nothing pending, which ends the run in both
// callers.
bool MacroPlugin::has_pending_items(QueueManager &queue, const AllowedUids &allowed) const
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

void MacroPlugin::attach_new_slots(Run &run)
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

    // Collects the identities already being worked, so an item gets one slot however many passes
    // see it. Two items without a uid, both product 77 with quantity 3, share "pid:77|qty:3", and
    // the second is skipped while the first has its slot.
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
        const int total = item.total_quantity();
        const std::string identity = slot_identity(uid_of(item), item.product_id(), std::optional<int>(total));
        if (identities.contains(identity))
            continue;
        // Counted afresh for each item, since every opened tab changes it. With slot_tabs 2 and
        // three new items, the first two get tabs and the third is attached with an empty handle;
        // its turn gets it one through give_slot_a_tab.
        const bool with_tab = std::cmp_less(tabbed_slots(run.runner_slots), m_timings.slot_tabs);
        if (SlotPtr slot =
                open_slot_for_item(run, item, static_cast<int>(position), static_cast<int>(items.size()), with_tab))
        {
            identities.insert(slot->identity());
            run.runner_slots.push_back(std::move(slot));
        }
    }
}

MacroPlugin::SlotPtr MacroPlugin::open_slot_for_item(Run &run, const QueueItem &item, int position, int item_count,
                                                     bool with_tab)
{
    // Returns null after a stop or when the tab could not be opened. The caller then records no
    // identity, so the item is tried again on a later pass.
    std::lock_guard run_lock(m_run_mutex);
    if (run.stop.stop_requested())
        return nullptr;

    auto slot = std::make_shared<RunnerSlot>();
    slot->pid = item.product_id();
    slot->variants = item.variants_to_fill();
    slot->total_quantity = item.total_quantity();
    slot->queue_uid = uid_of(item);
    slot->initial_index = position;
    slot->attempt = 0;
    slot->current_task = FormStage::fill_sizes;
    if (with_tab)
    {
        BrowserLease lease(*run.driver, {});
        if (!open_slot_tab(run, lease, *slot, position, item_count))
            return nullptr;
    }
    // Noted only once the slot is certain, after the tab opening that may fail.
    run.report->note_item(item);
    return slot;
}

// Returns false only when no tab came up. The handle is stored in the slot before navigating, so a
// page that fails to load still leaves the slot owning its tab.
bool MacroPlugin::open_slot_tab(Run &run, BrowserLease &lease, RunnerSlot &slot, int position, int item_count)
{
    std::string handle;
    try
    {
        handle = m_tabs.open(lease);
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "상품 {} - 새 탭 생성 실패: {}", slot.pid, error.what());
        return false;
    }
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

// Called with m_run_mutex held. At the limit it closes one other slot's tab, the one with the
// earliest turned_at, and then opens the new one. If no other slot has a tab, as with slot_tabs 0,
// nothing is closed and the tab is opened all the same.
bool MacroPlugin::give_slot_a_tab(Run &run, BrowserLease &lease, const SlotPtr &slot)
{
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
            m_tabs.close(lease, oldest->handle);
            // The empty handle is what marks the slot as tabless for tabbed_slots and begin_turn;
            // the slot itself stays in the run.
            oldest->handle.clear();
            oldest->current_task = FormStage::fill_sizes;
        }
    }
    // Position and count serve only the log line, so a failed queue read must not prevent the
    // opening. An item not found gives -1, raised to 0 and logged as 1.
    int position = slot->initial_index;
    int item_count = 0;
    try
    {
        const QueueSnapshot items = run.queue.items();
        item_count = static_cast<int>(items.size());
        position = std::max(0, find_queue_index(items, *slot));
    }
    catch (const std::exception &)
    {}
    return open_slot_tab(run, lease, *slot, position, item_count);
}

// The hint comes from the pass's copy and may be out of date, so the pointer there is compared
// first. If B was second and A has since been removed, hint 1 no longer meets B and the search by
// pointer finds it at 0. A slot already removed changes nothing.
void MacroPlugin::remove_runner_slot(Run &run, const SlotPtr &slot, std::size_t position_hint)
{
    if (position_hint < run.runner_slots.size() && run.runner_slots[position_hint] == slot)
    {
        run.runner_slots.erase(run.runner_slots.begin() + static_cast<std::ptrdiff_t>(position_hint));
        return;
    }
    std::erase(run.runner_slots, slot);
}
} // namespace vorn
