#pragma once

#include "app/queue_manager.h"
#include "domain/json.h"
#include "platform/logger.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One queue item as the macro works it: the sizes to fill in, its tab and its stage. Shared by the
// macro's runner and the inventory workflow that runs inside a slot's tab.
namespace vorn
{
class QueueManager;

// The stage of a slot in the storage-sale form. The stored value may be anything an int holds; values
// other than these three are reset by the workflow.
enum class FormStage : int
{
    fill_sizes = 1,     // the form's quantities are filled in
    press_continue = 2, // its continue button is pressed until the payment area shows
    pay = 3,            // the deposit is paid and the site's verdict watched for
};

// How the queue shows a stage: "페이지 이동", "'신청 계속' 버튼 클릭", "보증금 결제 직전", else "-".
std::string stage_label(FormStage stage);

// What one step of the workflow in a slot's tab came to.
struct StepResult
{
    enum class Kind
    {
        wait,           // the turn ends here; the slot's stage says where the next one starts
        go_on,          // `stage` runs at once, within the same turn
        confirmed,      // the site confirmed the payment
        unconfirmed,    // the payment press went out and no verdict came (or the item is gone)
        relogin_failed, // the site dropped the login and the re-login failed
    };
    Kind kind = Kind::wait;
    FormStage stage = FormStage::fill_sizes; // only for go_on

    static constexpr StepResult wait() { return {}; }
    static constexpr StepResult go_on(FormStage next) { return {Kind::go_on, next}; }
    static constexpr StepResult confirmed() { return {Kind::confirmed}; }
    static constexpr StepResult unconfirmed() { return {Kind::unconfirmed}; }
    static constexpr StepResult relogin_failed() { return {Kind::relogin_failed}; }
    bool operator==(const StepResult &) const = default;
};

// The word of a result in the macro's own lines: "wait", "task1".."task3", "success", "unconfirmed",
// "failure".
const char *step_word(StepResult result);

// One size to fill in during a run: a variant of the item with a quantity above 0.
using RunVariant = QueueVariant;

// The macro's record, which the runner and the workflow in the slots' tabs both write to.
const Logger &macro_log();

struct RunnerSlot
{
    std::string pid;
    std::vector<RunVariant> variants;
    int total_quantity = 0;
    std::optional<std::string> queue_uid;
    int initial_index = 0;
    int attempt = 0;
    // The slot's tab; empty while it waits for one (the run keeps a bounded number of tabs open).
    std::string handle;
    FormStage current_task = FormStage::fill_sizes;
    std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
    // The start of its last turn, or its opening before the first: the tab whose turn is longest past
    // is the one given up when another slot needs a tab.
    std::chrono::steady_clock::time_point turned_at = std::chrono::steady_clock::now();
    // Seconds owed after the current turn; empty or 0 when none.
    std::optional<double> cooldown;

    // "uid:<queue_uid>", or "pid:<pid>|qty:<total_quantity>" for a slot without one.
    std::string identity() const;
};

// The identity a slot for this item would have, from the item's uid (nothing when empty), its id as
// text and its total quantity (nothing counts as 0).
std::string slot_identity(const std::optional<std::string> &queue_uid, const std::string &pid,
                          std::optional<int> total_quantity);

// Lenient whole-number reading of the runner: nothing stays nothing; numbers (fractions cut toward
// zero), booleans and decimal integer text (blanks and a sign allowed) give their value; anything
// else, empty text and values outside int included, gives nothing.
std::optional<int> try_int(const Json &value);

// The slot's item in a queue snapshot. A slot with a queue_uid has the item with that uid, or none.
// A slot without one (made by hand, or from an item of a file before uids) has, first match wins: the
// same id (as text) and, when the slot has a total quantity, the same quantity read as a whole number
// (missing is 0; an unreadable one never matches); else the slot's initial_index when it is inside the
// queue. -1 when none.
int find_queue_index(const QueueSnapshot &items, const RunnerSlot &slot);
// The same on a fresh snapshot of the queue; -1 also when taking the snapshot fails.
int find_queue_index(QueueManager &queue, const RunnerSlot &slot);
// The queue_uid of the slot's item: the slot's own, or the uid of the item found as above for a slot
// without one. Nothing when there is none.
std::optional<std::string> slot_item_uid(QueueManager &queue, const RunnerSlot &slot);
// A copy of the slot's item as it is now, or nothing when it is gone.
std::optional<QueueItem> slot_item(QueueManager &queue, const RunnerSlot &slot);
// Applies `change` to the slot's item, found by its uid at the moment of the change. Returns false, and
// changes no other item, when the item is gone.
bool update_slot_item(QueueManager &queue, const RunnerSlot &slot, const QueueItemUpdate &change);
} // namespace vorn
