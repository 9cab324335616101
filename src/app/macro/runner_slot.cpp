/*
 * Ties a runner slot to its queue item and puts stages and results into words. Lookups work on a
 * snapshot: a slot with a uid matches that uid alone, while one without falls back to product id,
 * quantity and finally its first position. Changes go to the queue by uid rather than by index, so
 * an item that has moved is still the one updated. Queue reads that throw are reported as an item
 * not found.
 */
#include "app/macro/runner_slot.h"

#include "domain/queue_item.h"

#include <limits>
#include <stdexcept>

namespace vorn
{
const Logger &macro_log()
{
    // Built on the first call and shared afterwards; the language makes this initialization
    // thread-safe.
    static const Logger logger = setup_logger("vorn.presentation.plugins.macro.macro_plugin.Plugin");
    return logger;
}

std::string stage_label(FormStage stage)
{
    switch (stage)
    {
    case FormStage::fill_sizes:
        return "페이지 이동";
    case FormStage::press_continue:
        return "'신청 계속' 버튼 클릭";
    case FormStage::pay:
        return "보증금 결제 직전";
    }
    // Reached by a stage value outside the three enumerators, which the enum's int type allows.
    return "-";
}

// Returns string literals, so the pointer stays valid for good. For go_on the stage picks the
// word: go_on(press_continue) gives "task2".
const char *step_word(StepResult result)
{
    switch (result.kind)
    {
    case StepResult::Kind::wait:
        return "wait";
    case StepResult::Kind::go_on:
        switch (result.stage)
        {
        case FormStage::fill_sizes:
            return "task1";
        case FormStage::press_continue:
            return "task2";
        case FormStage::pay:
            return "task3";
        }
        return "-";
    case StepResult::Kind::confirmed:
        return "success";
    case StepResult::Kind::unconfirmed:
        return "unconfirmed";
    case StepResult::Kind::relogin_failed:
        return "failure";
    }
    return "-";
}

std::string slot_identity(const std::optional<std::string> &queue_uid, const std::string &pid,
                          std::optional<int> total_quantity)
{
    // The prefixes keep the two kinds apart: uid "5" gives "uid:5", while product 5 with quantity
    // 2 and no uid gives "pid:5|qty:2".
    if (queue_uid && !queue_uid->empty())
        return "uid:" + *queue_uid;
    return "pid:" + pid + "|qty:" + std::to_string(total_quantity.value_or(0));
}

std::string RunnerSlot::identity() const { return slot_identity(queue_uid, pid, total_quantity); }

std::optional<int> try_int(const Json &value) { return try_whole_number(value); }

int find_queue_index(const QueueSnapshot &items, const RunnerSlot &slot)
{
    const int count = static_cast<int>(items.size());
    if (slot.queue_uid && !slot.queue_uid->empty())
    {
        for (int index = 0; index < count; ++index)
        {
            if (items[static_cast<std::size_t>(index)].queue_uid() == *slot.queue_uid)
                return index;
        }
        // The slot's own item is gone (the seller removed it): any other item found by id, quantity or
        // position is someone else's, and the slot's notes and counts must not land on it.
        return -1;
    }
    // For a slot with product 77 and total 3, a queue holding 77 with quantity 2 and then 77 with
    // quantity 3 gives index 1. With total 0 the first 77 is taken, index 0.
    for (int index = 0; index < count; ++index)
    {
        const QueueItem &item = items[static_cast<std::size_t>(index)];
        if (item.product_id() != slot.pid)
            continue;
        if (slot.total_quantity == 0)
            return index;
        // A missing or unreadable quantity counts as 0, which no slot's total is here.
        if (item.own_quantity().value_or(0) == slot.total_quantity)
            return index;
    }
    // This last resort checks only that the position exists, not which product stands there.
    if (slot.initial_index >= 0 && slot.initial_index < count)
        return slot.initial_index;
    return -1;
}

int find_queue_index(QueueManager &queue, const RunnerSlot &slot)
{
    try
    {
        return find_queue_index(queue.items(), slot);
    }
    catch (const std::exception &)
    {
        return -1;
    }
}

std::optional<QueueItem> slot_item(QueueManager &queue, const RunnerSlot &slot)
{
    try
    {
        // The search and the read use one snapshot, so the index cannot point at another item if
        // the queue changes in between.
        const QueueSnapshot items = queue.items();
        const int index = find_queue_index(items, slot);
        if (index < 0)
            return std::nullopt;
        return items[static_cast<std::size_t>(index)];
    }
    catch (const std::exception &)
    {
        return std::nullopt;
    }
}

std::optional<std::string> slot_item_uid(QueueManager &queue, const RunnerSlot &slot)
{
    // The slot's own uid is returned without looking in the queue, so getting one does not prove
    // that the item still exists; the result of update_slot_item tells that.
    if (slot.queue_uid && !slot.queue_uid->empty())
        return slot.queue_uid;
    const std::optional<QueueItem> item = slot_item(queue, slot);
    return item ? std::optional<std::string>(item->queue_uid()) : std::nullopt;
}

bool update_slot_item(QueueManager &queue, const RunnerSlot &slot, const QueueItemUpdate &change)
{
    const std::optional<std::string> uid = slot_item_uid(queue, slot);
    // Without a uid the queue is not called at all and the answer is false.
    return uid && queue.update(*uid, change);
}
} // namespace vorn
