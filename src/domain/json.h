#pragma once

#include <nlohmann/json.hpp>

namespace vorn
{
// The JSON-like value that records and payloads travel in between layers. Ordered, so that files
// written from it keep their member order.
using Json = nlohmann::ordered_json;
} // namespace vorn
