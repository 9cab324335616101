#pragma once

#include "domain/json.h"
#include "domain/queue_item.h"

#include <optional>
#include <string>
#include <vector>

namespace vorn
{
// A storage-sale request on its way into the queue, as the size dialog made it: the product, the sizes to
// fill in with their quantities (a size's 1-based "size_index" when the product lists it, null otherwise),
// and the uid the item keeps for its life. An empty uid lets the queue give one.
struct QueueRequest
{
    std::string product_id;
    std::string name;
    std::string product_url;
    std::optional<std::string> image_url;
    std::vector<QueueVariant> variants;
    std::string queue_uid;

    // "240 x2, 250 x1": every variant in order.
    std::string size_summary() const;
    // The variants' quantities together; never beyond the range of int.
    int quantity() const;
    // The item's members in the queue file's order: "id", "name", "size", "quantity", "variants" (a null
    // size_index left out), "product_url", "queue_uid" when there is one, "image_url" when there is one.
    Json fields() const;
    // The names of fields() as a Python-style list ("['id', 'name', …]"), the form the log lines of an
    // added item have always had.
    std::string field_names() const;
};
} // namespace vorn
