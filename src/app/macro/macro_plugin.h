#pragma once

#include "app/macro/inventory_workflow.h"
#include "app/macro/runner_slot.h"
#include "app/plugin_base.h"
#include "app/queue_manager.h"
#include "browser/claimed_tabs.h"
#include "platform/worker_thread.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace vorn::webdriver
{
class Session;
}

namespace vorn
{
class BrowserLease;
class CredentialStore;
class Relogin;
class RunReport;

// The waits of a macro run and its bound on the browser. The defaults are the product's; tests and the
// demo shop scale them down.
struct MacroTimings
{
    // At most this many slot tabs are open at once. Only one tab is worked at a time and a slot cooldown
    // holds up every slot, so more tabs buy no speed: they only keep the forms of items whose turns are
    // further off, at a renderer process each. Five keep a usual queue tabbed from start to end; an item
    // beyond them gets a tab when its turn comes, from the slot whose turn is longest past.
    int slot_tabs = 5;
    // How long a confirmed item's tab stays open before it is closed (the success cooldown).
    std::chrono::milliseconds success_cooldown{14000};
    // The pause between passes while pending items have no tab yet.
    std::chrono::milliseconds idle_wait{500};
    // How long a stop waits for the worker to notice it.
    std::chrono::milliseconds stop_wait{2000};
    // The storage-sale form's waits, and the slot cooldowns that the site's refusals ask for.
    WorkflowTimings workflow;
};

// How a run ended and what it left in the queue: told once per run, after its report is written.
struct RunEnd
{
    enum class Reason
    {
        all_done,       // nothing pending is left for the run
        stopped,        // the seller (or the program's end) stopped it
        relogin_failed, // the session ran out and the automatic re-login failed
        browser_lost,   // the browser or its driver went away
        failed,         // any other error
    };
    Reason reason = Reason::all_done;
    // Items of the queue reading "완료", those still to do ("대기", "중단", "진행"), and those whose
    // payment the seller must check ("확인 필요").
    int done = 0;
    int pending = 0;
    int needs_check = 0;
    // The run worked on the items the seller picked ("선택실행"), not the whole queue.
    bool selection = false;
};

// The plugin registered as "macro": works through the storage-sale queue in the shared browser, one
// runner slot per pending queue item, visiting the slots in queue order on one worker thread. At most
// MacroTimings::slot_tabs of them hold a tab at a time; a slot whose turn comes without one takes over
// the tab of the slot whose turn is longest past.
//
// Threads. The interface thread calls the filter, start and stop; the worker runs the whole run and
// emits macro_status_signal(false) as its last act however it ends. The worker sends browser commands
// only under a BrowserLease on the tab it works in, and gives the lease up for every cooldown and
// idle wait. A stop is the end state of its run: the worker wakes from any wait at once, and every
// browser action and queue write of the worker outside a workflow step happens under the run lock
// after checking for the stop, so the worker never closes, opens or switches tabs nor writes a
// status once the stop has begun closing the tabs and marking the items.
//
// Every run leaves a report (RunReport) in the logs folder, written under the run lock by whichever
// path ends the run, before macro_status_signal(false) lets the controller wipe the items' notes.
class MacroPlugin final : public PluginBase
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MacroPlugin)

public:
    static constexpr double MIN_SUCCESS_DURATION_SECONDS = 14.0;

    // `relogin` logs the slots' tabs in again when the site drops the login (null: a dropped login ends
    // the run); `queue` is the queue a run works through (null: every start is refused);
    // `credential_store` null means the system's store (where the re-login reads the login).
    // Given ones must outlive the plugin.
    MacroPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager,
                Relogin *relogin, QueueManager *queue, MacroTimings timings = {},
                CredentialStore *credential_store = nullptr);
    // Asks a running worker to stop and waits for it. It ends at its next wait or browser command; a
    // command blocked in a browser that was quit fails at once, and every command has a time limit.
    ~MacroPlugin() override;

    // The queue_uids the next run works on; nothing or an empty set means every pending item. A run
    // reads the filter once, when it starts.
    void set_queue_run_filter(const std::optional<QSet<QString>> &uids);
    // Starts a run on a worker thread and emits true; emits false when the plugin has no controller
    // or the queue is empty. Shows no dialog. Ignored while a run is alive, except that a worker
    // still finishing a stop is waited for (up to the stop wait) before the new run starts.
    void start_macro_dialog();
    // Ends the current run and returns at once: wakes the worker, and on a thread of its own
    // ("vorn-macro-stop") waits up to the stop wait for it, closes the run's tabs, marks every "대기"
    // and "진행" item "중단" with the note "사용자 중단" and emits false.
    void stop_macro();
    // Whether a worker thread is alive.
    bool is_running() const;
    // Whether a stop is still writing the run's end.
    bool is_stopping() const;
    // Waits up to `limit` for a stop under way to have written the run's end; true when no stop is
    // under way any more.
    bool wait_for_stop(std::chrono::milliseconds limit);
    // Stops a run under way as `stop_macro` does and waits, without a limit, until neither the run nor
    // its stop is under way: for the owner of the queue before the queue goes.
    void stop_and_wait_for_end();

    const MacroTimings &timings() const noexcept { return m_timings; }
    InventoryWorkflow &workflow() noexcept { return *m_workflow; }

signals:
    // true when a run has started; false when a start was refused or a run has ended.
    void macro_status_signal(bool running);
    // An item of the run now reads "완료"; `item` names it as the queue table does ("이름 (260 x1)").
    void item_completed(const QString &item);
    // An item's payment press went out without a verdict: it reads "확인 필요" and waits for the seller.
    void item_needs_check(const QString &item);
    // Once per run that started, before its last macro_status_signal(false).
    void run_ended(const vorn::RunEnd &end);

private:
    using AllowedUids = std::optional<std::set<std::string>>;
    using SlotPtr = std::shared_ptr<RunnerSlot>;
    struct Run;
    enum class TurnEnd
    {
        next_slot,
        stopped,
        end_run,
    };
    enum class ReportNote
    {
        seen,
        turn,
        completed,
    };

    void run_queue_worker(std::stop_token stop, AllowedUids allowed, std::shared_ptr<RunReport> report);
    // Passes over the slots until nothing is pending or the run is stopped; false when the re-login
    // failed.
    bool run_passes(Run &run);
    // Forgets the lists of an earlier run and remembers the current window; false when stopped.
    bool begin_run(Run &run);
    bool has_pending_items(QueueManager &queue, const AllowedUids &allowed) const;
    void attach_new_slots(Run &run);
    SlotPtr open_slot_for_item(Run &run, const QueueItem &item, int position, int item_count, bool with_tab);
    // Opens a tab on the slot's inventory page and hands it to the slot, whose stage starts over. Under
    // the run lock and `lease`; false when no tab could be opened.
    bool open_slot_tab(Run &run, BrowserLease &lease, RunnerSlot &slot, int position, int item_count);
    // Gives a slot without a tab one, closing the tab of the slot whose turn is longest past when the
    // bound is reached. Under the run lock and `lease`; false when it has none.
    bool give_slot_a_tab(Run &run, BrowserLease &lease, const SlotPtr &slot);
    TurnEnd run_turn(Run &run, const SlotPtr &slot, std::size_t position);
    // Takes the slot's tab up under the run lock and a new `lease`; how the turn ends when it ends here.
    std::optional<TurnEnd> begin_turn(Run &run, const SlotPtr &slot, std::size_t position,
                                      std::optional<BrowserLease> &lease);
    // The slot's item reads "진행", and the one after it hears that it comes next.
    void mark_in_progress(Run &run, const std::string &uid);
    // Runs the workflow's steps in the slot's tab; `result` receives the last one. How the turn ends
    // when it ends there.
    std::optional<TurnEnd> run_steps(Run &run, const SlotPtr &slot, std::size_t position, BrowserLease &lease,
                                     StepResult &result);
    // Writes what a step came to, under the run lock; how the turn ends when it ends there.
    std::optional<TurnEnd> after_step(Run &run, const SlotPtr &slot, std::size_t position, BrowserLease &lease,
                                      const StepResult &result, const std::optional<std::string> &error);
    // Forgets the slot and its tab; under the run lock.
    void drop_slot(Run &run, const SlotPtr &slot, std::size_t position);
    // Closes the slot's tab and drops the slot; the lease goes on, given up, in a window left.
    void close_slot_tab(Run &run, BrowserLease &lease, const SlotPtr &slot, std::size_t position);
    // Writes the site's confirmation into the slot's item and tells of it. Under the run lock.
    void record_completion(Run &run, const RunnerSlot &slot);
    // Tells of the slot's item when it reads "확인 필요", and says whether it does. Under the run lock.
    bool announce_if_needs_check(Run &run, const RunnerSlot &slot);
    // Sleeps the success cooldown unless woken by a stop; false when stopped.
    bool respect_success_cooldown(Run &run, RunnerSlot &slot);
    void remove_runner_slot(Run &run, const SlotPtr &slot, std::size_t position_hint);
    // The stop's part after the wake-up, on the stop's thread.
    void finish_stop();
    void mark_stopped_items();
    // Tells the run's report what the slot's item looks like now.
    static void note_for_report(Run &run, const RunnerSlot &slot, ReportNote note);
    // Writes the report of `report`'s run unless it was written already; true when this call wrote it,
    // so that whoever ends a run tells its end exactly once. Under the run lock.
    bool finish_run_report(const std::shared_ptr<RunReport> &report, QueueManager *queue);
    // Tells run_ended with the queue's counts as they are now.
    void announce_run_end(RunEnd::Reason reason, QueueManager *queue);

    const MacroTimings m_timings;
    QueueManager *const m_queue;
    const std::unique_ptr<InventoryWorkflow> m_workflow;

    // Interface thread only.
    std::optional<QSet<QString>> m_run_filter;
    // Both use the plugin itself, so they are always waited for to their end, never let go.
    WorkerThread m_worker{std::chrono::milliseconds::max()};
    WorkerThread m_stopper{std::chrono::milliseconds::max()};
    std::stop_source m_stop;

    // The run lock: held by the stop while it closes the tabs and marks the items, and by the worker
    // around each of its browser actions and queue writes outside a workflow step. Taken before the
    // browser lease, never while holding it.
    std::mutex m_run_mutex;
    ClaimedTabs m_tabs;
    // The report of the current run until it is written.
    std::shared_ptr<RunReport> m_report;
    bool m_run_is_selection = false;
};
} // namespace vorn
