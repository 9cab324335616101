#pragma once

#include "domain/json.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The rules of a storage-sale queue item and of the values a queue file holds for it, without any I/O.
//
// An item's variants are objects {"size": trimmed text, "quantity": whole number, "size_index": as given},
// one per size to fill in. Quantities arrive from the size dialog, older queue files and hand edits, so they
// are read leniently as whole numbers; anything that is not one is refused with std::invalid_argument.
namespace vorn
{
// Where an item stands. The Korean words are what the file keeps and the queue table shows.
enum class QueueStatus
{
    waiting,
    in_progress,
    completed,
    stopped,
    // The final payment press went out and the site's answer was never read (no answer within the
    // watch, a stop, a quit, a crash or a lost browser after it). No run takes the item up: only the
    // seller, who checks the site, settles it as done or back to waiting.
    needs_check,
};

inline constexpr const char *STATUS_WAITING = "대기";
inline constexpr const char *STATUS_IN_PROGRESS = "진행";
inline constexpr const char *STATUS_COMPLETED = "완료";
inline constexpr const char *STATUS_STOPPED = "중단";
inline constexpr const char *STATUS_NEEDS_CHECK = "확인 필요";

// The member of the payment press's time. Written only for an item that has one, so that files of items
// without it keep their bytes, and dropped by older versions, which read the item's status word alone (and
// never run "확인 필요").
inline constexpr const char *PAYMENT_SENT_AT = "payment_sent_at";

// "대기", "진행", "완료", "중단" or "확인 필요".
const char *queue_status_word(QueueStatus status);

// The status a stored value names: exactly one of the five words; null and empty text are "대기" (an
// item from before statuses). Nothing for any other value, "완료 " with a blank included.
std::optional<QueueStatus> parse_queue_status(const Json &stored);

// Numbers (fractions cut toward zero), booleans and decimal integer text (surrounding blanks and a sign
// allowed) give their value; null and empty text give 0. Anything else, and values outside the range of int,
// throw std::invalid_argument.
int read_whole_number(const Json &value);

// Text trimmed of surrounding blanks; null gives "", other values their JSON text.
std::string trimmed_text(const Json &value);

// A value as the text the program compares and shows: text as itself, null as "", anything else as its
// JSON form.
std::string json_text(const Json &value);

// The member of an object, or null when it is missing or the value is not an object.
const Json &member_or_null(const Json &object, std::string_view key);

// Every object element of `variants` (when it is a list) as a normalised variant, zero quantities included;
// when that gives none, one variant from the fallback size and quantity (0 or missing becomes 1).
Json normalise_variants(const Json &variants, const Json &fallback_size, const Json &fallback_quantity,
                        const Json &fallback_size_index);

// normalise_variants over the item's own "variants", "size", "quantity" and "size_index".
Json normalise_item_variants(const Json &item);

// Text without the blanks around it.
std::string trim_blanks(std::string_view text);

// One size of an item: size text, whole quantity and the 1-based position of the size in the product's
// size list as the item gave it (null, a number or text).
struct QueueVariant
{
    std::string size;
    int quantity = 0;
    Json size_index;

    bool operator==(const QueueVariant &) const = default;
};

// What reading a variant does with a quantity that is not a whole number.
enum class UnreadableQuantity
{
    refuse,         // std::invalid_argument: the caller's fields or the file are refused
    counts_as_zero, // a variant no reader fills in, lists or counts
};

// Every object element of a list of variants as a variant: size trimmed, quantity read as a whole number,
// size_index as given. Nothing for anything but a list.
std::vector<QueueVariant> read_variants(const Json &variants,
                                        UnreadableQuantity unreadable = UnreadableQuantity::refuse);

// The variants as the file keeps them.
Json variants_json(const std::vector<QueueVariant> &variants);

// The variants whose quantity is above 0: the sizes a run fills in and the table lists.
std::vector<QueueVariant> positive_variants(const std::vector<QueueVariant> &variants);

// Lenient reading for places that must not stop on a hand-edited value: nothing stays nothing; numbers
// (fractions cut toward zero), booleans and decimal integer text (blanks and a sign allowed) give their
// value; anything else, empty text and values outside int included, gives nothing.
std::optional<int> try_whole_number(const Json &value);

// A member the program reads and writes as T. A hand-edited file may hold it in a form T cannot hold as it
// was (a counter as text, a note as a number, a status word with a blank): that form is kept, and written
// back, until the program sets the member.
template <typename T> struct KeptMember
{
    T value{};
    std::optional<Json> as_given{};

    bool operator==(const KeptMember &) const = default;
};

// A storage-sale request in the queue, every member typed: the variants read once, when the item is made;
// a member a hand edit left in a form its type cannot hold keeps that form (KeptMember), so that a queue
// file edited by hand is written back byte for byte with only the program's own changes. Members it does
// not know stay in `extra`, in the order they came. Every item has a queue_uid.
class QueueItem
{
public:
    // A new item from the fields a caller gives (an object): variants normalised, "queue_uid" from
    // `new_uid` when it has none, "status" "대기", counters 0 and notes "" where missing. Throws
    // std::invalid_argument for anything else than an object or a quantity that cannot be read.
    static QueueItem from_fields(const Json &fields, const std::function<std::string()> &new_uid);

    // An item from an object as restore_queue_items gives it (with its uid and normalised variants). Such
    // an object has had its quantities read; one that was not checked so holds no unreadable quantity
    // afterwards either: it counts as 0.
    static QueueItem from_restored(const Json &stored);

    const std::string &queue_uid() const { return m_queue_uid.value; }
    // The product id as text (a number in an old file becomes its digits).
    const std::string &product_id() const { return m_id.value; }
    bool has_product_id() const;
    // The name as text ("" when none); has_name is false for a missing, null or empty one.
    const std::string &name() const { return m_name.value; }
    bool has_name() const;
    // The item's own size text ("260 x2" for an item of several sizes).
    const std::string &size_text() const { return m_size.value; }
    bool has_size() const;
    // The item's own quantity as text; nothing when it has none.
    std::optional<std::string> quantity_text() const;
    // The item's own quantity read leniently (try_whole_number).
    std::optional<int> own_quantity() const { return m_quantity.value; }
    // The size_index a caller gave the item itself (null when none); older items carry one.
    const Json &own_size_index() const;
    // The picture's address; nothing when the item has none, or one that is not text.
    const std::optional<std::string> &image_url() const { return m_image_url.value; }
    const std::vector<QueueVariant> &variants() const { return m_variants; }
    // The sizes a run fills in: the positive variants; without any, one from the item's own size (trimmed),
    // quantity (0 or unreadable: 1) and size_index.
    std::vector<QueueVariant> variants_to_fill() const;
    // The quantities of variants_to_fill together, or when that is 0 the item's own quantity (0 or
    // unreadable: 1).
    int total_quantity() const;

    // Nothing when the stored status is none of the five words.
    std::optional<QueueStatus> status() const { return m_status.value; }
    // The stored status as the queue table shows it; "대기" when there is none.
    std::string status_text() const;
    // The stored status as text; "" when there is none.
    std::string written_status() const;
    bool is_completed() const { return status() == QueueStatus::completed; }
    bool needs_check() const { return status() == QueueStatus::needs_check; }
    // Waiting, in progress or stopped: a run takes the item up again.
    bool is_pending() const;
    // When the final payment press of an item that needs checking went out, as the local time with its
    // offset ("2026-12-18T09:00:03+09:00"); "" when none is recorded.
    std::string payment_sent_at() const;
    // Whole-number counters; a stored value that is not one counts as 0.
    std::int64_t success_count() const { return m_success_count.value; }
    std::int64_t failure_count() const { return m_failure_count.value; }
    // The failure counter as the item holds it, "0" when it has none.
    std::string failure_count_text() const;
    const std::string &last_toast() const { return m_last_toast.value; }
    const std::string &last_log() const { return m_last_log.value; }
    const std::string &last_error() const { return m_last_error.value; }
    // Members the item does not know, as given.
    const Json &extra() const { return m_extra; }

    void set_status(QueueStatus status);
    // Counters never overflow: they stop at the ends of their range.
    void add_to_counters(int success_delta, int failure_delta);
    void set_last_toast(const std::string &text);
    void set_last_log(const std::string &text);
    void set_last_error(const std::string &text);
    // Records the time of the final payment press, or with nothing removes the record.
    void set_payment_sent_at(const std::optional<std::string> &when);
    // Zeroes the failure counter and blanks the toast, note and error, only where they hold something.
    // An item that needs checking keeps its note and error: they tell the seller why. Returns whether
    // anything changed.
    bool clear_runtime_feedback();

    // The item as one object: its known members, the toast among them, then the unknown ones as they came.
    Json to_object() const;

    bool operator==(const QueueItem &other) const = default;

private:
    QueueItem() = default;
    static QueueItem from_object(const Json &object, UnreadableQuantity unreadable);

    KeptMember<std::string> m_id;
    KeptMember<std::string> m_name;
    KeptMember<std::string> m_size;
    KeptMember<std::optional<int>> m_quantity;
    KeptMember<std::optional<std::string>> m_image_url;
    std::vector<QueueVariant> m_variants;
    KeptMember<std::string> m_queue_uid;
    KeptMember<std::optional<QueueStatus>> m_status;
    KeptMember<std::int64_t> m_success_count;
    KeptMember<std::int64_t> m_failure_count;
    KeptMember<std::string> m_last_toast;
    KeptMember<std::string> m_last_log;
    KeptMember<std::string> m_last_error;
    KeptMember<std::optional<std::string>> m_payment_sent_at;
    Json m_extra = Json::object();
};

// An item as JSON is its object (nlohmann's conversion hook).
void to_json(Json &json, const QueueItem &item);

} // namespace vorn
