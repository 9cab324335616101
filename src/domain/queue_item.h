#pragma once

#include "domain/json.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The rules of a storage-sale queue item (a JSON object) and of the queue file, without any I/O.
//
// An item's variants are objects {"size": trimmed text, "quantity": whole number, "size_index": as given},
// one per size to fill in. Quantities arrive from the size dialog, older queue files and hand edits, so they
// are read leniently as whole numbers; anything that is not one is refused with std::invalid_argument.
namespace vorn
{
inline constexpr const char *STATUS_WAITING = "대기";
inline constexpr const char *STATUS_IN_PROGRESS = "진행";
inline constexpr const char *STATUS_COMPLETED = "완료";
inline constexpr const char *STATUS_STOPPED = "중단";

inline constexpr int QUEUE_FILE_VERSION = 1;

// A queue file larger than this is not a queue this program wrote; it is refused unread.
inline constexpr std::size_t MAX_QUEUE_FILE_BYTES = std::size_t{64} * 1024 * 1024;

// Numbers (fractions cut toward zero), booleans and decimal integer text (surrounding blanks and a sign
// allowed) give their value; null and empty text give 0. Anything else, and values outside the range of int,
// throw std::invalid_argument.
int read_whole_number(const Json &value);

// Text trimmed of surrounding blanks; null gives "", other values their JSON text.
std::string trimmed_text(const Json &value);

// The member of an object, or null when it is missing or the value is not an object.
const Json &member_or_null(const Json &object, std::string_view key);

// Every object element of `variants` (when it is a list) as a normalised variant, zero quantities included;
// when that gives none, one variant from the fallback size and quantity (0 or missing becomes 1).
Json normalise_variants(const Json &variants, const Json &fallback_size, const Json &fallback_quantity,
                        const Json &fallback_size_index);

// normalise_variants over the item's own "variants", "size", "quantity" and "size_index".
Json normalise_item_variants(const Json &item);

// The queue file's object: version and one entry per item in queue order, members in the file's fixed order,
// run-time-only members left out.
Json build_queue_document(const std::vector<Json> &items);

// The file's exact bytes: two-space indentation, non-ASCII text as itself, no final line break.
std::string serialise_queue_document(const Json &document);

// Parses the file's bytes. Throws std::invalid_argument for anything that is not JSON, is nested deeper than
// any queue file would be, or is larger than MAX_QUEUE_FILE_BYTES.
Json parse_queue_document(std::string_view bytes);

// The items of a parsed queue file, with defaults filled in. Entries that are not objects or have no id are
// skipped. Throws std::invalid_argument when the document has the wrong shape or holds a quantity that cannot
// be read, so that a damaged file restores nothing rather than part of itself.
std::vector<Json> restore_queue_items(const Json &document, const std::function<std::string()> &new_uid);
} // namespace vorn
