#pragma once

#include "domain/search.h"

#include <string>
#include <vector>

namespace vorn
{
// Catalogue search, as the application asks for it.
class ProductSearchGateway
{
public:
    static constexpr int DEFAULT_LIMIT = 8;

    virtual ~ProductSearchGateway() = default;
    // Up to `limit` hits in page order.
    virtual std::vector<ProductSummary> search(const std::string &keyword, int limit = DEFAULT_LIMIT) = 0;
};
} // namespace vorn
