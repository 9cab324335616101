#include "domain/queue_item.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vorn
{
namespace
{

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

namespace
{
bool is_whole_counter(const Json &value)
{
    return value.is_number_integer() &&
           (!value.is_number_unsigned() ||
            value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

KeptMember<std::int64_t> read_counter(const Json &value)
{
    KeptMember<std::int64_t> counter{counter_value(value), std::nullopt};
    if (!is_whole_counter(value))
        counter.as_given = value;
    return counter;
}

KeptMember<std::string> read_text(const Json &value)
{
    if (value.is_string())
        return {value.get<std::string>(), std::nullopt};
    return {json_text(value), value};
}

// A whole number within int is the quantity as this program writes it; anything else is a hand edit's.
KeptMember<std::optional<int>> read_quantity(const Json &value)
{
    KeptMember<std::optional<int>> quantity{try_whole_number(value), std::nullopt};
    if (!value.is_number_integer() || !quantity.value)
        quantity.as_given = value;
    return quantity;
}

KeptMember<std::optional<std::string>> read_image_url(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return {value.get<std::string>(), std::nullopt};
    return {std::nullopt, value};
}

KeptMember<std::optional<QueueStatus>> read_status(const Json &value)
{
    KeptMember<std::optional<QueueStatus>> status{parse_queue_status(value), std::nullopt};
    if (!status.value || !value.is_string() || value.get_ref<const std::string &>() != queue_status_word(*status.value))
        status.as_given = value;
    return status;
}

KeptMember<std::optional<std::string>> read_payment_sent_at(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return {value.get<std::string>(), std::nullopt};
    return {json_text(value), value};
}

template <typename T> Json kept_json(const KeptMember<T> &member, const Json &own)
{
    return member.as_given ? *member.as_given : own;
}

Json text_json(const KeptMember<std::string> &note) { return kept_json(note, Json(note.value)); }

Json quantity_json(const KeptMember<std::optional<int>> &quantity)
{
    return kept_json(quantity, quantity.value ? Json(*quantity.value) : Json());
}

Json counter_json(const KeptMember<std::int64_t> &counter) { return kept_json(counter, Json(counter.value)); }

Json status_json(const KeptMember<std::optional<QueueStatus>> &status)
{
    return kept_json(status, status.value ? Json(queue_status_word(*status.value)) : Json());
}

// A note that holds something is blanked; one that does not is left as it is, kept form included.
bool blank_if_set(KeptMember<std::string> &note)
{
    if (!is_truthy(text_json(note)))
        return false;
    note = {};
    return true;
}

// The members an item knows; everything else is kept in `extra`.
constexpr std::array<std::string_view, 14> KNOWN_MEMBERS{
    "id",     "name",          "size",          "quantity",   "variants", "queue_uid",  "image_url",
    "status", "success_count", "failure_count", "last_toast", "last_log", "last_error", PAYMENT_SENT_AT};
} // namespace

QueueItem QueueItem::from_object(const Json &object, UnreadableQuantity unreadable)
{
    QueueItem item;
    item.m_id = read_text(member_or_null(object, "id"));
    item.m_name = read_text(member_or_null(object, "name"));
    item.m_size = read_text(member_or_null(object, "size"));
    item.m_quantity = read_quantity(member_or_null(object, "quantity"));
    item.m_image_url = read_image_url(member_or_null(object, "image_url"));
    item.m_variants = read_variants(member_or_null(object, "variants"), unreadable);
    item.m_queue_uid = read_text(member_or_null(object, "queue_uid"));
    item.m_status = read_status(member_or_null(object, "status"));
    item.m_success_count = read_counter(member_or_null(object, "success_count"));
    item.m_failure_count = read_counter(member_or_null(object, "failure_count"));
    item.m_last_toast = read_text(member_or_null(object, "last_toast"));
    item.m_last_log = read_text(member_or_null(object, "last_log"));
    item.m_last_error = read_text(member_or_null(object, "last_error"));
    item.m_payment_sent_at = read_payment_sent_at(member_or_null(object, PAYMENT_SENT_AT));
    if (object.is_object())
    {
        for (const auto &[key, value] : object.items())
        {
            if (std::find(KNOWN_MEMBERS.begin(), KNOWN_MEMBERS.end(), key) == KNOWN_MEMBERS.end())
                item.m_extra[key] = value;
        }
    }
    return item;
}

QueueItem QueueItem::from_fields(const Json &fields, const std::function<std::string()> &new_uid)
{
    if (!fields.is_object())
        throw std::invalid_argument("queue item must be an object");
    Json entry = fields;
    if (!is_truthy(member_or_null(entry, "queue_uid")))
        entry["queue_uid"] = new_uid();
    entry["variants"] = normalise_item_variants(entry);
    for (const auto &[key, value] : {std::pair<const char *, Json>{"status", STATUS_WAITING},
                                     {"success_count", 0},
                                     {"failure_count", 0},
                                     {"last_toast", ""},
                                     {"last_log", ""},
                                     {"last_error", ""}})
    {
        if (!entry.contains(key))
            entry[key] = value;
    }
    return from_object(entry, UnreadableQuantity::refuse);
}

QueueItem QueueItem::from_restored(const Json &stored)
{
    return from_object(stored, UnreadableQuantity::counts_as_zero);
}

bool QueueItem::has_product_id() const { return is_truthy(text_json(m_id)); }

bool QueueItem::has_name() const { return is_truthy(text_json(m_name)); }

bool QueueItem::has_size() const { return is_truthy(text_json(m_size)); }

std::optional<std::string> QueueItem::quantity_text() const
{
    const Json stored = quantity_json(m_quantity);
    if (stored.is_null())
        return std::nullopt;
    return json_text(stored);
}

const Json &QueueItem::own_size_index() const { return member_or_null(m_extra, "size_index"); }

std::vector<QueueVariant> QueueItem::variants_to_fill() const
{
    std::vector<QueueVariant> filled = positive_variants(m_variants);
    if (filled.empty())
    {
        const int quantity = own_quantity().value_or(0);
        filled.push_back({trim_blanks(size_text()), quantity == 0 ? 1 : quantity, own_size_index()});
    }
    return filled;
}

int QueueItem::total_quantity() const
{
    std::int64_t total = 0;
    for (const QueueVariant &variant : variants_to_fill())
    {
        if (variant.quantity > 0)
            total += variant.quantity;
    }
    if (total != 0)
        return static_cast<int>(std::min<std::int64_t>(total, std::numeric_limits<int>::max()));
    const int own = own_quantity().value_or(0);
    return own == 0 ? 1 : own;
}

std::string QueueItem::status_text() const
{
    const Json stored = status_json(m_status);
    return stored.is_null() ? std::string(STATUS_WAITING) : json_text(stored);
}

std::string QueueItem::written_status() const { return json_text(status_json(m_status)); }

// Waiting, in progress and stopped count as pending. An unreadable status does not, so such an
// item is not taken for work left to do.
bool QueueItem::is_pending() const
{
    const std::optional<QueueStatus> current = status();
    return current && *current != QueueStatus::completed && *current != QueueStatus::needs_check;
}

std::string QueueItem::payment_sent_at() const { return m_payment_sent_at.value.value_or(std::string()); }

std::string QueueItem::failure_count_text() const
{
    const Json stored = counter_json(m_failure_count);
    return stored.is_null() ? std::string("0") : json_text(stored);
}

void QueueItem::set_payment_sent_at(const std::optional<std::string> &when)
{
    m_payment_sent_at = {when, std::nullopt};
}

void QueueItem::set_status(QueueStatus status) { m_status = {status, std::nullopt}; }

void QueueItem::add_to_counters(int success_delta, int failure_delta)
{
    m_success_count = {add_counter(success_count(), success_delta), std::nullopt};
    m_failure_count = {add_counter(failure_count(), failure_delta), std::nullopt};
}

void QueueItem::set_last_toast(const std::string &text) { m_last_toast = {text, std::nullopt}; }

void QueueItem::set_last_log(const std::string &text) { m_last_log = {text, std::nullopt}; }

void QueueItem::set_last_error(const std::string &text) { m_last_error = {text, std::nullopt}; }

bool QueueItem::clear_runtime_feedback()
{
    if (needs_check())
        return false;
    bool changed_any = false;
    if (is_truthy(counter_json(m_failure_count)))
    {
        m_failure_count = {};
        changed_any = true;
    }
    changed_any = blank_if_set(m_last_toast) || changed_any;
    changed_any = blank_if_set(m_last_log) || changed_any;
    changed_any = blank_if_set(m_last_error) || changed_any;
    return changed_any;
}

Json QueueItem::to_object() const
{
    Json object{{"id", text_json(m_id)},
                {"name", text_json(m_name)},
                {"size", text_json(m_size)},
                {"quantity", quantity_json(m_quantity)},
                {"variants", variants_json(m_variants)},
                {"queue_uid", text_json(m_queue_uid)},
                {"image_url", kept_json(m_image_url, m_image_url.value ? Json(*m_image_url.value) : Json())},
                {"status", status_json(m_status)},
                {"success_count", counter_json(m_success_count)},
                {"failure_count", counter_json(m_failure_count)},
                {"last_toast", text_json(m_last_toast)},
                {"last_log", text_json(m_last_log)},
                {"last_error", text_json(m_last_error)}};
    if (m_payment_sent_at.value)
        object[PAYMENT_SENT_AT] = kept_json(m_payment_sent_at, Json(*m_payment_sent_at.value));
    for (const auto &[key, value] : m_extra.items())
        object[key] = value;
    return object;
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

std::string trim_blanks(std::string_view text) { return std::string(trim(text)); }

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

std::vector<QueueVariant> read_variants(const Json &variants, UnreadableQuantity unreadable)
{
    std::vector<QueueVariant> result;
    if (!variants.is_array())
        return result;
    for (const Json &variant : variants)
    {
        if (!variant.is_object())
            continue;
        const Json &quantity = member_or_null(variant, "quantity");
        result.push_back({trimmed_text(member_or_null(variant, "size")),
                          unreadable == UnreadableQuantity::refuse ? read_whole_number(quantity)
                                                                   : try_whole_number(quantity).value_or(0),
                          member_or_null(variant, "size_index")});
    }
    return result;
}

Json variants_json(const std::vector<QueueVariant> &variants)
{
    Json list = Json::array();
    for (const QueueVariant &variant : variants)
        list.push_back(
            Json{{"size", variant.size}, {"quantity", variant.quantity}, {"size_index", variant.size_index}});
    return list;
}

std::vector<QueueVariant> positive_variants(const std::vector<QueueVariant> &variants)
{
    std::vector<QueueVariant> positive;
    std::copy_if(variants.begin(), variants.end(), std::back_inserter(positive),
                 [](const QueueVariant &variant) { return variant.quantity > 0; });
    return positive;
}

std::optional<int> try_whole_number(const Json &value)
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

Json normalise_variants(const Json &variants, const Json &fallback_size, const Json &fallback_quantity,
                        const Json &fallback_size_index)
{
    std::vector<QueueVariant> result = read_variants(variants);
    if (result.empty())
    {
        const int quantity = read_whole_number(fallback_quantity);
        result.push_back({trimmed_text(fallback_size), quantity == 0 ? 1 : quantity, fallback_size_index});
    }
    return variants_json(result);
}

Json normalise_item_variants(const Json &item)
{
    return normalise_variants(member_or_null(item, "variants"), member_or_null(item, "size"),
                              member_or_null(item, "quantity"), member_or_null(item, "size_index"));
}

void to_json(Json &json, const QueueItem &item) { json = item.to_object(); }
} // namespace vorn
