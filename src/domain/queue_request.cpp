#include "domain/queue_request.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace vorn
{
std::string QueueRequest::size_summary() const
{
    std::string summary;
    for (const QueueVariant &variant : variants)
    {
        if (!summary.empty())
            summary += ", ";
        summary += variant.size + " x" + std::to_string(variant.quantity);
    }
    return summary;
}

int QueueRequest::quantity() const
{
    // Added in 64 bits and clamped after every step, so the sum cannot overflow: INT_MAX plus 5
    // stays INT_MAX, and a following -5 then lowers it.
    std::int64_t total = 0;
    for (const QueueVariant &variant : variants)
        total = std::clamp<std::int64_t>(total + variant.quantity, INT_MIN, INT_MAX);
    return static_cast<int>(total);
}

Json QueueRequest::fields() const
{
    Json listed = Json::array();
    for (const QueueVariant &variant : variants)
    {
        Json entry = {{"size", variant.size}, {"quantity", variant.quantity}};
        if (!variant.size_index.is_null())
            entry["size_index"] = variant.size_index;
        listed.push_back(std::move(entry));
    }
    Json item = Json::object();
    item["id"] = product_id;
    item["name"] = name;
    item["size"] = size_summary();
    item["quantity"] = quantity();
    item["variants"] = std::move(listed);
    item["product_url"] = product_url;
    if (!queue_uid.empty())
        item["queue_uid"] = queue_uid;
    if (image_url)
        item["image_url"] = *image_url;
    return item;
}

std::string QueueRequest::field_names() const
{
    const Json listed = fields();
    std::string names = "[";
    for (const auto &[key, value] : listed.items())
        names += (names.size() > 1 ? ", '" : "'") + key + "'";
    return names + "]";
}
} // namespace vorn
