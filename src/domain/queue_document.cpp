#include "domain/queue_document.h"

#include <stdexcept>

namespace vorn
{
namespace
{
// Real queue files are five levels deep; the limit only keeps hostile nesting away from the recursive
// copy and dump code.
constexpr int MAX_DOCUMENT_DEPTH = 32;

// One entry of the file, its members in the file's fixed order and run-time-only members left out, taken
// out of an item object whose variants are normalised.
Json file_entry(std::size_t order, Json item)
{
    const auto take = [&item](const char *key) -> Json {
        const auto found = item.find(key);
        return found == item.end() ? Json() : std::move(*found);
    };
    Json entry{{"order", order},
               {"id", take("id")},
               {"size", take("size")},
               {"quantity", take("quantity")},
               {"name", take("name")},
               {"variants", take("variants")},
               {"queue_uid", take("queue_uid")},
               {"image_url", take("image_url")},
               {"status", take("status")},
               {"success_count", take("success_count")},
               {"failure_count", take("failure_count")},
               {"last_log", take("last_log")},
               {"last_error", take("last_error")}};
    if (Json sent = take(PAYMENT_SENT_AT); !sent.is_null())
        entry[PAYMENT_SENT_AT] = std::move(sent);
    return entry;
}

Json document_of(Json entries) { return Json{{"version", QUEUE_FILE_VERSION}, {"items", std::move(entries)}}; }
} // namespace

Json build_queue_document(const std::vector<Json> &items)
{
    Json entries = Json::array();
    for (std::size_t order = 0; order < items.size(); ++order)
    {
        Json item = items[order];
        // Read before `item` is taken apart: the fallback variant comes from the item's own size and quantity.
        Json variants = normalise_item_variants(item);
        item["variants"] = std::move(variants);
        entries.push_back(file_entry(order, std::move(item)));
    }
    return document_of(std::move(entries));
}

Json build_queue_document(std::span<const QueueItem> items)
{
    Json entries = Json::array();
    for (std::size_t order = 0; order < items.size(); ++order)
        entries.push_back(file_entry(order, items[order].to_object()));
    return document_of(std::move(entries));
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
