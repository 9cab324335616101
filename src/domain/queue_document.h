#pragma once

#include "domain/json.h"
#include "domain/queue_item.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The queue file: its object, its bytes and the items it restores, without any I/O.
namespace vorn
{
inline constexpr int QUEUE_FILE_VERSION = 1;

// A queue file larger than this is not a queue this program wrote; it is refused unread.
inline constexpr std::size_t MAX_QUEUE_FILE_BYTES = std::size_t{64} * 1024 * 1024;

// The queue file's object: version and one entry per item in queue order, members in the file's fixed order,
// run-time-only members left out.
Json build_queue_document(const std::vector<Json> &items);

// The file's exact bytes: two-space indentation, non-ASCII text as itself, no final line break.
std::string serialise_queue_document(const Json &document);

// Parses the file's bytes. Throws std::invalid_argument for anything that is not JSON, is nested deeper than
// any queue file would be, or is larger than MAX_QUEUE_FILE_BYTES.
Json parse_queue_document(std::string_view bytes);

// build_queue_document over the items' objects.
Json build_queue_document(std::span<const QueueItem> items);

// The items of a parsed queue file, with defaults filled in. Entries that are not objects or have no id are
// skipped. Throws std::invalid_argument when the document has the wrong shape or holds a quantity that cannot
// be read, so that a damaged file restores nothing rather than part of itself.
std::vector<Json> restore_queue_items(const Json &document, const std::function<std::string()> &new_uid);
} // namespace vorn
