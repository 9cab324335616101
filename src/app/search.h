#pragma once

#include "domain/catalogue_gateways.h"
#include "domain/search.h"

#include <memory>
#include <string>

namespace vorn
{
inline constexpr const char *BLANK_KEYWORD_MESSAGE = "검색어를 입력하세요.";

class SearchProductsUseCase final
{
public:
    static constexpr int DEFAULT_LIMIT = 10;

    explicit SearchProductsUseCase(std::shared_ptr<ProductSearchGateway> gateway) : m_gateway(std::move(gateway)) {}

    // Throws std::invalid_argument (BLANK_KEYWORD_MESSAGE) for a blank keyword, which never reaches
    // the gateway; the gateway's own errors pass through.
    SearchResults execute(const std::string &keyword, int limit = DEFAULT_LIMIT) const;

private:
    const std::shared_ptr<ProductSearchGateway> m_gateway;
};
} // namespace vorn
