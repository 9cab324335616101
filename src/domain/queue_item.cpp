/*
 * Keeps queue items as JSON objects and moves them between new input, the running program and the
 * queue file. On loading, parse_queue_document limits size and depth, restore_queue_items rebuilds
 * each entry with defaults, and QueueItem wraps the result; on saving, build_queue_document picks
 * the members to write and serialise_queue_document makes the text. Getters and setters work
 * straight on the stored JSON, so odd values from a file are interpreted at each read. An
 * unreadable quantity throws std::invalid_argument, while an unreadable counter counts as 0.
 */
#include "domain/queue_item.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vorn
{
namespace
{
// Real queue files are five levels deep; the limit only keeps hostile nesting away from the recursive
// copy and dump code.
constexpr int MAX_DOCUMENT_DEPTH = 32;

// Written only for an item that has one, so that files of items without it keep their bytes, and
// dropped by older versions, which read the item's status word alone (and never run "확인 필요").
constexpr const char *PAYMENT_SENT_AT = "payment_sent_at";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

[[noreturn]] void refuse_quantity(const Json &value)
{
    // Escaping to ASCII lets the cut at 40 bytes fall anywhere without splitting a UTF-8
    // character, and the replace handler keeps broken UTF-8 from throwing a different exception
    // here.
    std::string shown = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    if (shown.size() > 40)
        shown = shown.substr(0, 40) + "...";
    throw std::invalid_argument("not a whole number: " + shown);
}

// Reads text such as " -12 ": trimmed to "-12", the sign is taken off, "12" is read and negated to
// -12. Empty text is 0, but text of blanks alone or a lone sign is refused.
int read_text_number(const Json &value)
{
    const std::string &raw = value.get_ref<const std::string &>();
    if (raw.empty())
        return 0;
    std::string_view text = trim(raw);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        refuse_quantity(value);
    // from_chars would accept a minus sign itself, so without this check "--5" would pass as a
    // number with two signs.
    for (char c : text)
    {
        if (c < '0' || c > '9')
            refuse_quantity(value);
    }
    long long magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The text is all digits by now, so what fails here is a number too long for long long.
    if (error != std::errc() || end != text.data() + text.size())
        refuse_quantity(value);
    // The magnitude is not negative, so negating it cannot overflow; the range is checked after
    // the sign is applied so that -2147483648 still fits.
    const long long number = negative ? -magnitude : magnitude;
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        refuse_quantity(value);
    return static_cast<int>(number);
}
// A stored counter that is not a whole number counts as 0 rather than stopping the macro that updates it.
std::int64_t counter_value(const Json &value)
{
    // Must come before the integer test, which is true for unsigned values as well. Values above
    // the signed maximum are capped there instead of turning negative in the cast.
    if (value.is_number_unsigned())
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    try
    {
        // Accepts what a quantity accepts, so a counter stored as the text "3" counts as 3.
        return read_whole_number(value);
    }
    catch (const std::invalid_argument &)
    {
        return 0;
    }
}

// Counters come from the file as well, so the sum must not overflow.
std::int64_t add_counter(std::int64_t count, int delta)
{
    constexpr auto high = std::numeric_limits<std::int64_t>::max();
    constexpr auto low = std::numeric_limits<std::int64_t>::min();
    // Comparing with high - delta avoids the overflow that count + delta could cause: with count
    // at high - 1 and a delta of 2, the test holds and the result stays at high.
    if (delta > 0 && count > high - delta)
        return high;
    if (delta < 0 && count < low - delta)
        return low;
    return count + delta;
}

// A member that is there but null or empty is left alone; the key's absence is what counts.
void fill_if_missing(Json &item, const char *key, const Json &value)
{
    if (!item.contains(key))
        item[key] = value;
}

// Sets the flag but does not reset it, so one flag can collect the outcome of several calls. A
// missing or already empty member is no change.
void blank_if_present(Json &item, const char *key, bool &changed_any)
{
    const auto found = item.find(key);
    if (found != item.end() && is_truthy(*found))
    {
        *found = "";
        changed_any = true;
    }
}
} // namespace

const char *queue_status_word(QueueStatus status)
{
    switch (status)
    {
    case QueueStatus::waiting:
        return STATUS_WAITING;
    case QueueStatus::in_progress:
        return STATUS_IN_PROGRESS;
    case QueueStatus::completed:
        return STATUS_COMPLETED;
    case QueueStatus::stopped:
        return STATUS_STOPPED;
    case QueueStatus::needs_check:
        return STATUS_NEEDS_CHECK;
    }
    return STATUS_WAITING;
}

// Missing or empty status means waiting, while an unknown word or a value that is not text gives
// no status at all, so callers can tell a fresh item from an unreadable one.
std::optional<QueueStatus> parse_queue_status(const Json &stored)
{
    if (stored.is_null())
        return QueueStatus::waiting;
    if (!stored.is_string())
        return std::nullopt;
    const std::string &word = stored.get_ref<const std::string &>();
    if (word.empty())
        return QueueStatus::waiting;
    // Comparing through queue_status_word keeps reading and writing on the same words; a new
    // status has to be added to this list as well as to that switch.
    for (const QueueStatus status : {QueueStatus::waiting, QueueStatus::in_progress, QueueStatus::completed,
                                     QueueStatus::stopped, QueueStatus::needs_check})
    {
        if (word == queue_status_word(status))
            return status;
    }
    return std::nullopt;
}

// The uid is read from m_stored, as the parameter has been moved from by then; m_stored must
// therefore be declared before m_queue_uid. The uid is a copy, so a later change to the stored
// member would not reach it.
QueueItem::QueueItem(Json stored)
    : m_stored(std::move(stored)), m_queue_uid(json_text(member_or_null(m_stored, "queue_uid")))
{}

// Works on a copy of the caller's fields and asks for a new uid just when the given one is missing
// or falsy. Members it does not know are carried along unchanged.
QueueItem QueueItem::from_fields(const Json &fields, const std::function<std::string()> &new_uid)
{
    if (!fields.is_object())
        throw std::invalid_argument("queue item must be an object");
    Json entry = fields;
    if (!is_truthy(member_or_null(entry, "queue_uid")))
        entry["queue_uid"] = new_uid();
    // Replaces whatever variants came in with a list of at least one entry; a quantity that cannot
    // be read throws here, before an item exists.
    entry["variants"] = normalise_item_variants(entry);
    fill_if_missing(entry, "status", STATUS_WAITING);
    fill_if_missing(entry, "success_count", 0);
    fill_if_missing(entry, "failure_count", 0);
    fill_if_missing(entry, "last_toast", "");
    fill_if_missing(entry, "last_log", "");
    fill_if_missing(entry, "last_error", "");
    return QueueItem(std::move(entry));
}

// Adds no defaults and checks nothing; it expects an entry as restore_queue_items returns it.
QueueItem QueueItem::from_restored(Json stored) { return QueueItem(std::move(stored)); }

std::string QueueItem::product_id() const { return json_text(member_or_null(m_stored, "id")); }

std::optional<QueueStatus> QueueItem::status() const { return parse_queue_status(member_or_null(m_stored, "status")); }

// Unlike status(), this hands back an unknown word as stored, so it can still be shown.
std::string QueueItem::status_text() const
{
    const Json &stored = member_or_null(m_stored, "status");
    return stored.is_null() ? std::string(STATUS_WAITING) : json_text(stored);
}

// Waiting, in progress and stopped count as pending. An unreadable status does not, so such an
// item is not taken for work left to do.
bool QueueItem::is_pending() const
{
    const std::optional<QueueStatus> current = status();
    return current && *current != QueueStatus::completed && *current != QueueStatus::needs_check;
}

std::string QueueItem::payment_sent_at() const { return json_text(member_or_null(m_stored, PAYMENT_SENT_AT)); }

// No value removes the member altogether. Erasing by key throws on JSON that is not an object,
// hence the check.
void QueueItem::set_payment_sent_at(const std::optional<std::string> &when)
{
    if (when)
        m_stored[PAYMENT_SENT_AT] = *when;
    else if (m_stored.is_object())
        m_stored.erase(PAYMENT_SENT_AT);
}

std::int64_t QueueItem::success_count() const { return counter_value(member_or_null(m_stored, "success_count")); }

std::int64_t QueueItem::failure_count() const { return counter_value(member_or_null(m_stored, "failure_count")); }

std::string QueueItem::last_log() const { return json_text(member_or_null(m_stored, "last_log")); }

void QueueItem::set_status(QueueStatus status) { m_stored["status"] = queue_status_word(status); }

// Reads through the getters, so a missing or unreadable counter starts again from 0: a stored
// "abc" with a delta of 1 becomes the number 1.
void QueueItem::add_to_counters(int success_delta, int failure_delta)
{
    m_stored["success_count"] = add_counter(success_count(), success_delta);
    m_stored["failure_count"] = add_counter(failure_count(), failure_delta);
}

void QueueItem::set_last_toast(const std::string &text) { m_stored["last_toast"] = text; }

void QueueItem::set_last_log(const std::string &text) { m_stored["last_log"] = text; }

void QueueItem::set_last_error(const std::string &text) { m_stored["last_error"] = text; }

// Resets the traces of an earlier run and reports whether anything changed. The success count
// stays, and an item that needs checking keeps all its feedback.
bool QueueItem::clear_runtime_feedback()
{
    bool changed_any = false;
    if (needs_check())
        return false;
    const auto failures = m_stored.find("failure_count");
    // A failure count stored as the text "0" is truthy, so it is replaced by the number 0 and
    // reported as a change.
    if (failures != m_stored.end() && is_truthy(*failures))
    {
        *failures = 0;
        changed_any = true;
    }
    blank_if_present(m_stored, "last_toast", changed_any);
    blank_if_present(m_stored, "last_log", changed_any);
    blank_if_present(m_stored, "last_error", changed_any);
    return changed_any;
}

int read_whole_number(const Json &value)
{
    switch (value.type())
    {
    case Json::value_t::null:
        return 0;
    case Json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            refuse_quantity(value);
        return static_cast<int>(number);
    }
    // The JSON parser stores whole numbers without a minus sign as unsigned, so ordinary
    // quantities from a file arrive here.
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            refuse_quantity(value);
        return static_cast<int>(number);
    }
    case Json::value_t::number_float: {
        // Cutting the fraction before the range check admits 2147483647.9 as 2147483647. Infinity
        // and NaN must be refused before the cast, which is undefined for them.
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < std::numeric_limits<int>::min() ||
            number > std::numeric_limits<int>::max())
            refuse_quantity(value);
        return static_cast<int>(number);
    }
    case Json::value_t::string:
        return read_text_number(value);
    default:
        refuse_quantity(value);
    }
}

std::string trimmed_text(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return std::string(trim(value.get_ref<const std::string &>()));
    return std::string(trim(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// Text comes back without quotes and other values as their JSON text, so 270 gives "270". Null
// gives empty text.
std::string json_text(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Returns a reference into the object, or to one shared null when the key is missing or the value
// is no object. Do not keep the result beyond the object's life or past a change to its members.
const Json &member_or_null(const Json &object, std::string_view key)
{
    static const Json null_value;
    if (!object.is_object())
        return null_value;
    const auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

// Gives a list with at least one variant, built from the fallback values when no usable one is
// found. Entries that are not objects are skipped. An empty list with size " M " and quantity 0
// becomes one variant of size "M" and quantity 1.
Json normalise_variants(const Json &variants, const Json &fallback_size, const Json &fallback_quantity,
                        const Json &fallback_size_index)
{
    Json result = Json::array();
    if (variants.is_array())
    {
        for (const Json &variant : variants)
        {
            if (!variant.is_object())
                continue;
            result.push_back(Json{{"size", trimmed_text(member_or_null(variant, "size"))},
                                  {"quantity", read_whole_number(member_or_null(variant, "quantity"))},
                                  {"size_index", member_or_null(variant, "size_index")}});
        }
    }
    if (result.empty())
    {
        const int quantity = read_whole_number(fallback_quantity);
        // Zero, which also stands for a missing quantity, becomes 1 in the fallback alone; a
        // listed variant keeps its 0.
        result.push_back(Json{{"size", trimmed_text(fallback_size)},
                              {"quantity", quantity == 0 ? 1 : quantity},
                              {"size_index", fallback_size_index}});
    }
    return result;
}

Json normalise_item_variants(const Json &item)
{
    return normalise_variants(member_or_null(item, "variants"), member_or_null(item, "size"),
                              member_or_null(item, "quantity"), member_or_null(item, "size_index"));
}

namespace
{
// Both public overloads share this, so plain JSON items and QueueItem objects give the same
// document. stored_of returns a reference, which avoids copying each item.
template <typename Items, typename StoredOf> Json queue_document(const Items &items, StoredOf stored_of)
{
    Json entries = Json::array();
    for (std::size_t order = 0; order < items.size(); ++order)
    {
        const Json &item = stored_of(items[order]);
        // A member the item lacks is written as null, and the toast text is not saved. The order
        // number is the item's position from 0; restoring goes by the list's own order.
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

// The JSON library finds this by its name and signature, which lets a QueueItem be converted to
// Json directly.
void to_json(Json &json, const QueueItem &item) { json = item.stored(); }

Json build_queue_document(std::span<const QueueItem> items)
{
    return queue_document(items, [](const QueueItem &item) -> const Json & { return item.stored(); });
}

// Korean text is written as it is, not as escapes, and broken UTF-8 is replaced so that one bad
// string does not stop the save.
std::string serialise_queue_document(const Json &document)
{
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

Json parse_queue_document(std::string_view bytes)
{
    // Checked before parsing, so an oversized file costs no parsing work or memory for its tree.
    if (bytes.size() > MAX_QUEUE_FILE_BYTES)
        throw std::invalid_argument("queue file too large: " + std::to_string(bytes.size()) + " bytes");
    // Runs while the tree is being built, so deep nesting stops the parse early. Its
    // std::invalid_argument is not a Json::exception and passes the handler below with its own
    // message.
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
        // Callers thus get one exception type for a file that is too large, too deep or malformed.
        throw std::invalid_argument(std::string("queue file is not JSON: ") + error.what());
    }
}

// An entry without a usable id is dropped on its own, but an unreadable quantity throws and
// refuses the whole document. Each entry is rebuilt from the named members, so others in the file
// are not carried over.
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
        // The fallback applies to a missing key alone; a stored null stays null. A null quantity
        // thus remains null in the item, while a variant built from it reads 0 and gets 1.
        const auto stored_or = [&entry](const char *key, const Json &fallback) -> Json {
            const auto found = entry.find(key);
            return found == entry.end() ? fallback : *found;
        };
        // Here null, empty and other falsy values also give way to the fallback, so an empty name
        // becomes the id.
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
        // Added just when present, so that saving the item again does not add the member to files
        // that had none.
        if (const Json &sent = member_or_null(entry, PAYMENT_SENT_AT); !sent.is_null())
            restored.back()[PAYMENT_SENT_AT] = sent;
    }
    return restored;
}
} // namespace vorn
