// One turn of a slot: its tab taken up, the workflow's steps run in it, and what they came to written
// into the slot's item.
#include "app/macro/macro_run.h"

#include "browser/poll.h"
#include "domain/queue_item.h"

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

std::chrono::milliseconds seconds_to_duration(double seconds)
{
    // Rounded up so that a tiny positive wait does not vanish: 0.0004 seconds becomes 1 ms, where
    // a plain cast would give 0.
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

// "이름 (260 x1)" as the queue table shows the item, or its product id when it has no name.
QString item_label(const QueueItem &item)
{
    std::string label = trim_blanks(item.name());
    if (label.empty())
        label = item.product_id();
    const std::string size = trim_blanks(item.size_text());
    if (!size.empty())
        label += " (" + size + ")";
    return QString::fromStdString(label);
}

// What a step that neither paid nor met a payment without a verdict writes into the slot's item.
QueueItemUpdate step_change(const StepResult &result, const std::optional<std::string> &error, const std::string &label)
{
    // Both fields get the note here, because run_turn ends the run on this result and makes no
    // later update to the item.
    if (result.kind == StepResult::Kind::relogin_failed && !error)
        return {.status = QueueStatus::waiting, .last_log = RELOGIN_FAILED_NOTE, .last_error = RELOGIN_FAILED_NOTE};
    QueueItemUpdate change;
    change.last_log = label;
    // An error puts the item back to waiting and go_on keeps it in progress. Other results carry
    // no status here: run_turn sets waiting at the turn's end, and record_completion sets
    // completed.
    if (error)
    {
        change.status = QueueStatus::waiting;
        change.last_error = *error;
    }
    else if (result.kind == StepResult::Kind::go_on)
    {
        change.status = QueueStatus::in_progress;
    }
    return change;
}
} // namespace

// Takes up the tab, runs the steps, then settles what the last result left to do. The waits in
// here are made without m_run_mutex, so the stop flag is read again under the mutex before the
// queue or the tabs are touched.
MacroPlugin::TurnEnd MacroPlugin::run_turn(Run &run, const SlotPtr &slot, std::size_t position)
{
    std::optional<BrowserLease> lease;
    if (const std::optional<TurnEnd> end = begin_turn(run, slot, position, lease))
        return *end;
    StepResult result;
    if (const std::optional<TurnEnd> end = run_steps(run, slot, position, *lease, result))
        return *end;

    if (result.kind == StepResult::Kind::confirmed)
    {
        // The completion was already written in after_step, so a stop during this wait leaves only
        // the slot's tab unclosed here.
        if (!respect_success_cooldown(run, *slot))
            return TurnEnd::stopped;
        std::lock_guard run_lock(m_run_mutex);
        if (run.stop.stop_requested())
            return TurnEnd::stopped;
        close_slot_tab(run, *lease, slot, position);
        return TurnEnd::next_slot;
    }

    if (slot->cooldown.value_or(0.0) > 0.0)
    {
        VLOG_DEBUG(log(), "상품 {} - 슬롯 쿨다운 대기: {:g}초", slot->pid, *slot->cooldown);
        const bool slept = sleep_unless_stopped(seconds_to_duration(*slot->cooldown), run.stop);
        // Cleared even when the wait was cut short, so the same cooldown is not served twice.
        slot->cooldown = 0.0;
        if (!slept)
            return TurnEnd::stopped;
    }
    std::lock_guard run_lock(m_run_mutex);
    if (run.stop.stop_requested())
        return TurnEnd::stopped;
    // begin_turn marked the item in progress; between turns it shows as waiting again.
    update_slot_item(run.queue, *slot, {.status = QueueStatus::waiting});
    return TurnEnd::next_slot;
}

// An empty return means the lease is bound to the slot's tab and the steps may run; a value ends
// the turn at once. The mutex is held throughout, except for the wait after a failed tab opening.
std::optional<MacroPlugin::TurnEnd> MacroPlugin::begin_turn(Run &run, const SlotPtr &slot_ptr, std::size_t position,
                                                            std::optional<BrowserLease> &lease)
{
    RunnerSlot &slot = *slot_ptr;
    webdriver::Session &driver = *run.driver;
    std::unique_lock run_lock(m_run_mutex);
    if (run.stop.stop_requested())
        return TurnEnd::stopped;
    lease.emplace(driver, std::string());
    if (slot.handle.empty() && !give_slot_a_tab(run, *lease, slot_ptr))
    {
        // Tried again at its next turn; a browser that opens no tab is not asked again at once.
        lease.reset();
        // Released before the wait, which would otherwise block every other user of m_run_mutex
        // for the whole idle_wait.
        run_lock.unlock();
        return sleep_unless_stopped(m_timings.idle_wait, run.stop) ? TurnEnd::next_slot : TurnEnd::stopped;
    }
    // Stamped before the tab is checked; give_slot_a_tab compares these times to choose which tab
    // to give up.
    slot.turned_at = Clock::now();
    const auto handles = driver.window_handles(); // a browser that is gone ends the run here
    // A tab that is no longer listed costs the slot but not the item: if the item is still
    // pending, attach_new_slots makes a fresh slot for it on the next pass, with attempt back at
    // 0.
    if (std::find(handles.begin(), handles.end(), slot.handle) == handles.end())
    {
        VLOG_DEBUG(log(), "상품 {} - 탭이 이미 닫혀있음, 정리", slot.pid);
        drop_slot(run, slot_ptr, position);
        return TurnEnd::next_slot;
    }
    // The window may close between the listing above and the rebind. Only NoSuchWindowError is
    // handled as a lost slot; other errors pass up to run_queue_worker and end the run.
    try
    {
        if (slot.handle.empty())
            throw webdriver::NoSuchWindowError("no such window", "slot has no window handle");
        lease->rebind(slot.handle);
    }
    catch (const webdriver::NoSuchWindowError &)
    {
        VLOG_DEBUG(log(), "상품 {} - 탭 접근 실패, 정리", slot.pid);
        drop_slot(run, slot_ptr, position);
        return TurnEnd::next_slot;
    }

    // Without a uid there is no item to mark or report, but the turn still goes on.
    const std::optional<std::string> uid = slot_item_uid(run.queue, slot);
    if (uid)
        note_for_report(run, slot, ReportNote::turn);
    // The address is read only for the log, so failing to get it does not cost the turn.
    try
    {
        VLOG_DEBUG(log(), "상품 {} - 탭 전환 완료 (URL: {})", slot.pid, driver.current_url());
    }
    catch (const std::exception &)
    {
        VLOG_DEBUG(log(), "상품 {} - 탭 전환 완료 (URL 확인 실패)", slot.pid);
    }
    if (uid)
        mark_in_progress(run, *uid);
    return std::nullopt;
}

// Failures are swallowed: these updates only show progress and must not stop the turn.
void MacroPlugin::mark_in_progress(Run &run, const std::string &uid)
{
    try
    {
        run.queue.update(uid, {.status = QueueStatus::in_progress});
        // The item after this one in the queue hears that it comes next.
        const QueueSnapshot items = run.queue.items();
        const auto found =
            std::find_if(items.begin(), items.end(), [&uid](const QueueItem &item) { return item.queue_uid() == uid; });
        if (found != items.end() && items.size() > 1)
        {
            // Wraps round at the end: in a queue of three, the item at index 2 is followed by the
            // one at index 0. The size check above keeps a lone item from being announced as its
            // own successor.
            const auto next = std::next(found) == items.end() ? items.begin() : std::next(found);
            run.queue.update(next->queue_uid(), {.last_log = NEXT_ITEM_NOTE});
        }
    }
    catch (const std::exception &)
    {}
}

void MacroPlugin::drop_slot(Run &run, const SlotPtr &slot, std::size_t position)
{
    // Only the handle is forgotten, with no close, since the callers come here when the window
    // cannot be reached.
    m_tabs.forget(slot->handle);
    remove_runner_slot(run, slot, position);
}

void MacroPlugin::close_slot_tab(Run &run, BrowserLease &lease, const SlotPtr &slot, std::size_t position)
{
    // The slot's tab is closed and the slot dropped; the lease goes on in whatever window is current.
    m_tabs.close(lease, slot->handle);
    lease.pause();
    remove_runner_slot(run, slot, position);
}

// Repeats while steps answer go_on and leaves the last result in `result` for run_turn. An empty
// return therefore means a result other than go_on, with after_step's bookkeeping already done.
std::optional<MacroPlugin::TurnEnd> MacroPlugin::run_steps(Run &run, const SlotPtr &slot, std::size_t position,
                                                           BrowserLease &lease, StepResult &result)
{
    // The stages a step hands on to are run at once, within this turn.
    while (true)
    {
        std::optional<std::string> error;
        try
        {
            // Each round ends with a pause, so from the second round on the lease has to be taken
            // up again.
            if (!lease.is_held())
                lease.resume();
            // Runs without m_run_mutex, so a long step does not hold up others who need it.
            result = m_workflow->run_step(lease, *slot, run.queue, run.stop);
        }
        catch (const std::exception &step_error)
        {
            // A step that throws is treated as a wait, so the slot stays and is tried again next
            // turn. If the browser itself is gone, the window listing in the next begin_turn
            // throws and ends the run.
            error = step_error.what();
            result = StepResult::wait();
        }
        // The lease is paused before the mutex is requested. begin_turn takes the mutex first and
        // the lease second, so waiting for the mutex with the lease held would reverse that order.
        lease.pause();

        std::lock_guard run_lock(m_run_mutex);
        if (const std::optional<TurnEnd> end = after_step(run, slot, position, lease, result, error))
            return end;
        if (result.kind != StepResult::Kind::go_on)
            return std::nullopt;
        VLOG_DEBUG(log(), "상품 {} - 작업 단계 전환: {}, 즉시 다음 단계 실행", slot->pid, step_word(result));
    }
}

// Called with m_run_mutex held. The order matters: a stop is settled first, then a payment in
// doubt, and only then the ordinary notes and the attempt count. A value returned ends the turn;
// empty lets run_steps look at the result.
std::optional<MacroPlugin::TurnEnd> MacroPlugin::after_step(Run &run, const SlotPtr &slot_ptr, std::size_t position,
                                                            BrowserLease &lease, const StepResult &result,
                                                            const std::optional<std::string> &error)
{
    RunnerSlot &slot = *slot_ptr;
    // The site's confirmation is the payment's verdict: it is written even when a stop came meanwhile.
    const bool confirmed = result.kind == StepResult::Kind::confirmed && !error;
    if (run.stop.stop_requested())
    {
        if (confirmed)
            record_completion(run, slot);
        else
            announce_if_needs_check(run, slot);
        return TurnEnd::stopped;
    }
    // A payment press without a verdict ends the slot's work: nothing here may press again.
    if (!confirmed && (announce_if_needs_check(run, slot) || result.kind == StepResult::Kind::unconfirmed))
    {
        // The check for a payment in doubt stands first in the condition, so an unconfirmed result
        // is also announced when its item needs checking.
        if (error)
            VLOG_ERROR(log(), "상품 {} 탭 실행 중 오류: {}", slot.pid, *error);
        close_slot_tab(run, lease, slot_ptr, position);
        return TurnEnd::next_slot;
    }
    // Found again after every step by its uid: the seller may have moved or removed it meanwhile.
    const bool relogin_failed = result.kind == StepResult::Kind::relogin_failed && !error;
    // Read after the step, so it names the stage the step left the slot in.
    const std::string label = stage_label(slot.current_task);
    note_for_report(run, slot, ReportNote::seen); // the step's toast, if it met one
    const bool found = update_slot_item(run.queue, slot, step_change(result, error, label));
    // Counts steps, not turns: a turn that runs go_on, go_on and wait adds 3. A missing item or a
    // failed re-login adds nothing.
    if (found && !relogin_failed)
        ++slot.attempt;
    if (error)
    {
        VLOG_ERROR(log(), "상품 {} 탭 실행 중 오류: {}", slot.pid, *error);
    }
    else if (relogin_failed)
    {
        VLOG_ERROR(log(), "세션 만료 및 자동 재로그인 실패. 매크로를 중단합니다.");
        return TurnEnd::end_run;
    }
    if (found)
        VLOG_INFO(log(), "상품 {} - {}차 시도 ({})", slot.pid, slot.attempt, label);
    // Comes after the ordinary update, so the completed status and its note replace the stage
    // label just written.
    if (confirmed)
        record_completion(run, slot);
    return std::nullopt;
}

// Also called when a stop has come, so it does not look at the stop flag. The signal needs the
// item found both for the update and for its label; without that only the log line is written.
void MacroPlugin::record_completion(Run &run, const RunnerSlot &slot)
{
    std::optional<QString> completed;
    if (update_slot_item(run.queue, slot,
                         {.status = QueueStatus::completed,
                          .success_delta = 1,
                          .last_log = DONE_NOTE,
                          .last_error = std::string(),
                          .payment_sent_at = std::string(),
                          .settles_payment = true}))
    {
        note_for_report(run, slot, ReportNote::completed);
        if (const std::optional<QueueItem> item = slot_item(run.queue, slot))
            completed = item_label(*item);
    }
    if (completed)
        emit item_completed(*completed);
    VLOG_INFO(log(), "상품 {} - 보관 신청 완료", slot.pid);
}

// Looks at a fresh copy of the item, because the step may have changed it. A missing item or a
// failed queue read gives false.
bool MacroPlugin::announce_if_needs_check(Run &run, const RunnerSlot &slot)
{
    const std::optional<QueueItem> item = slot_item(run.queue, slot);
    if (!item || !item->needs_check())
        return false;
    note_for_report(run, slot, ReportNote::seen);
    VLOG_WARNING(log(), "상품 {} - 결제 확인 필요: 사이트에서 결제 여부를 확인하세요", slot.pid);
    emit item_needs_check(item_label(*item));
    return true;
}

// Waits the full cooldown; the elapsed time is only logged and not subtracted. With a cooldown of
// 10 seconds and a cycle of 4, it still waits 10. Returns false when a stop cuts the wait short.
bool MacroPlugin::respect_success_cooldown(Run &run, RunnerSlot &slot)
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
