#pragma once

#include "domain/product_detail.h"
#include "domain/search.h"

#include <QString>

#include <stdexcept>
#include <string>
#include <vector>

namespace vorn
{
// Catalogue search, as the application asks for it.
class ProductSearchGateway
{
public:
    virtual ~ProductSearchGateway() = default;
    // Up to `limit` hits in page order; a `limit` of 0 or less asks for the gateway's own default. Every
    // caller names the limit: a default argument here would be picked by the pointer's type, not by the
    // gateway that answers.
    virtual std::vector<ProductSummary> search(const std::string &keyword, int limit) = 0;
};

// The product detail could not be read (as opposed to a product that has no storage sale).
class ProductDetailError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the application needs of a product page: storage sale and sizes.
class ProductDetailGateway
{
public:
    virtual ~ProductDetailGateway() = default;
    // Throws ProductDetailError when the detail cannot be read.
    // A product without storage sale is no error: it comes back unavailable, with the reason.
    virtual ProductDetailInfo fetch_detail(const QString &product_id) = 0;
};
} // namespace vorn
