#pragma once

#include <nlohmann/json.hpp>

namespace vorn
{
// The JSON-like value that records and payloads travel in between layers. Ordered, so that files
// written from it keep their member order.
using Json = nlohmann::ordered_json;

// The truth of a value as the site's scripts and the stored files mean it: false for null, false, 0,
// empty text, an empty list or object; true for everything else.
bool is_truthy(const Json &value);
} // namespace vorn
