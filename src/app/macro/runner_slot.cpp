#include "app/macro/runner_slot.h"

#include "domain/queue_item.h"

#include <limits>
#include <stdexcept>

namespace vorn
{
const Logger &macro_log()
{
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
    return "-";
}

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
    if (queue_uid && !queue_uid->empty())
        return "uid:" + *queue_uid;
    return "pid:" + pid + "|qty:" + std::to_string(total_quantity.value_or(0));
}

std::string RunnerSlot::identity() const { return slot_identity(queue_uid, pid, total_quantity); }

std::optional<int> try_int(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    // read_whole_number counts empty text as 0; here it is not a number at all.
    if (value.is_string() && value.get_ref<const std::string &>().empty())
        return std::nullopt;
    try
    {
        return read_whole_number(value);
    }
    catch (const std::invalid_argument &)
    {
        return std::nullopt;
    }
}

std::vector<RunVariant> _normalize_variants_from_item(const Json &item)
{
    std::vector<RunVariant> variants;
    const Json &listed = member_or_null(item, "variants");
    if (listed.is_array())
    {
        for (const Json &entry : listed)
        {
            if (!entry.is_object())
                continue;
            const std::optional<int> quantity = try_int(member_or_null(entry, "quantity"));
            if (!quantity || *quantity <= 0)
                continue;
            variants.push_back(
                {trimmed_text(member_or_null(entry, "size")), *quantity, member_or_null(entry, "size_index")});
        }
    }
    if (variants.empty())
    {
        const int quantity = try_int(member_or_null(item, "quantity")).value_or(0);
        variants.push_back({trimmed_text(member_or_null(item, "size")), quantity == 0 ? 1 : quantity,
                            member_or_null(item, "size_index")});
    }
    return variants;
}

int _total_variant_quantity(const std::vector<RunVariant> &variants, const Json &item)
{
    long long total = 0;
    for (const RunVariant &variant : variants)
    {
        if (variant.quantity > 0)
            total += variant.quantity;
    }
    if (total != 0)
        return total > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(total);
    const int own = try_int(member_or_null(item, "quantity")).value_or(0);
    return own == 0 ? 1 : own;
}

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
    for (int index = 0; index < count; ++index)
    {
        const Json &item = items[static_cast<std::size_t>(index)].stored();
        if (json_text(member_or_null(item, "id")) != slot.pid)
            continue;
        if (slot.total_quantity == 0)
            return index;
        const Json &quantity = member_or_null(item, "quantity");
        const std::optional<int> read = quantity.is_null() ? std::optional<int>(0) : try_int(quantity);
        if (read && *read == slot.total_quantity)
            return index;
    }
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
    if (slot.queue_uid && !slot.queue_uid->empty())
        return slot.queue_uid;
    const std::optional<QueueItem> item = slot_item(queue, slot);
    return item ? std::optional<std::string>(item->queue_uid()) : std::nullopt;
}

bool update_slot_item(QueueManager &queue, const RunnerSlot &slot, const QueueItemUpdate &change)
{
    const std::optional<std::string> uid = slot_item_uid(queue, slot);
    return uid && queue.update(*uid, change);
}
} // namespace vorn
