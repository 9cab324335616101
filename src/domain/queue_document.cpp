#include "domain/queue_document.h"

#include <stdexcept>

namespace vorn
{
namespace
{
// Real queue files are five levels deep; the limit only keeps hostile nesting away from the recursive
// copy and dump code.
constexpr int MAX_DOCUMENT_DEPTH = 32;

template <typename Items, typename StoredOf> Json queue_document(const Items &items, StoredOf stored_of)
{
    Json entries = Json::array();
    for (std::size_t order = 0; order < items.size(); ++order)
    {
        const auto &item = stored_of(items[order]);
        entries.push_back(Json{{"order", order},
                               {"id", member_or_null(item, "id")},
                               {"size", member_or_null(item, "size")},
                               {"quantity", member_or_null(item, "quantity")},
                               {"name", member_or_null(item, "name")},
                               {"variants", normalise_item_variants(item)},
                               {"queue_uid", member_or_null(item, "queue_uid")},
                               {"image_url", member_or_null(item, "image_url")},
                               {"status", member_or_null(item, "status")},
                               {"success_count", member_or_null(item, "success_count")},
                               {"failure_count", member_or_null(item, "failure_count")},
                               {"last_log", member_or_null(item, "last_log")},
                               {"last_error", member_or_null(item, "last_error")}});
        if (const Json &sent = member_or_null(item, PAYMENT_SENT_AT); !sent.is_null())
            entries.back()[PAYMENT_SENT_AT] = sent;
    }
    return Json{{"version", QUEUE_FILE_VERSION}, {"items", std::move(entries)}};
}
} // namespace

Json build_queue_document(const std::vector<Json> &items)
{
    return queue_document(items, [](const Json &item) -> const Json & { return item; });
}

Json build_queue_document(std::span<const QueueItem> items)
{
    return queue_document(items, [](const QueueItem &item) { return item.to_object(); });
}

std::string serialise_queue_document(const Json &document)
{
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

Json parse_queue_document(std::string_view bytes)
{
    if (bytes.size() > MAX_QUEUE_FILE_BYTES)
        throw std::invalid_argument("queue file too large: " + std::to_string(bytes.size()) + " bytes");
    const Json::parser_callback_t limit_depth = [](int depth, Json::parse_event_t, Json &) {
        if (depth > MAX_DOCUMENT_DEPTH)
            throw std::invalid_argument("queue file nested too deeply");
        return true;
    };
    try
    {
        return Json::parse(bytes.begin(), bytes.end(), limit_depth);
    }
    catch (const Json::exception &error)
    {
        throw std::invalid_argument(std::string("queue file is not JSON: ") + error.what());
    }
}

std::vector<Json> restore_queue_items(const Json &document, const std::function<std::string()> &new_uid)
{
    if (!document.is_object())
        throw std::invalid_argument("queue file is not an object");
    const Json &entries = member_or_null(document, "items");
    if (!entries.is_array())
        throw std::invalid_argument("queue file has no list of items");

    std::vector<Json> restored;
    restored.reserve(entries.size());
    for (const Json &entry : entries)
    {
        if (!entry.is_object() || !is_truthy(member_or_null(entry, "id")))
            continue;
        const auto stored_or = [&entry](const char *key, const Json &fallback) -> Json {
            const auto found = entry.find(key);
            return found == entry.end() ? fallback : *found;
        };
        const auto present_or = [&entry](const char *key, const Json &fallback) -> Json {
            const Json &value = member_or_null(entry, key);
            return is_truthy(value) ? value : fallback;
        };
        const Json &id = entry.at("id");
        const Json &uid = member_or_null(entry, "queue_uid");
        // The item's own quantity is read by the size summary and the runner even when its variants
        // carry the sizes, so an unreadable one refuses the file like an unreadable variant does.
        read_whole_number(stored_or("quantity", 1));
        restored.push_back(
            Json{{"id", id},
                 {"name", present_or("name", id)},
                 {"size", present_or("size", "FREE")},
                 {"quantity", stored_or("quantity", 1)},
                 {"variants", normalise_variants(member_or_null(entry, "variants"), member_or_null(entry, "size"),
                                                 stored_or("quantity", 1), member_or_null(entry, "size_index"))},
                 {"queue_uid", is_truthy(uid) ? uid : Json(new_uid())},
                 {"image_url", member_or_null(entry, "image_url")},
                 {"status", stored_or("status", STATUS_WAITING)},
                 {"success_count", stored_or("success_count", 0)},
                 {"failure_count", stored_or("failure_count", 0)},
                 {"last_toast", ""},
                 {"last_log", stored_or("last_log", "")},
                 {"last_error", stored_or("last_error", "")}});
        if (const Json &sent = member_or_null(entry, PAYMENT_SENT_AT); !sent.is_null())
            restored.back()[PAYMENT_SENT_AT] = sent;
    }
    return restored;
}
} // namespace vorn
