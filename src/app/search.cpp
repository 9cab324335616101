/*
 * Trims a keyword, refuses a blank one, and returns it together with the gateway's hits.
 */
#include "app/search.h"

#include <stdexcept>

namespace vorn
{
SearchResults SearchProductsUseCase::execute(const std::string &keyword, int limit) const
{
    std::string trimmed = trim_keyword(keyword);
    if (trimmed.empty())
        throw std::invalid_argument(BLANK_KEYWORD_MESSAGE);
    auto items = m_gateway->search(trimmed, limit);
    // Moved only now, because the search above still needed it.
    return SearchResults{std::move(trimmed), std::move(items)};
}
} // namespace vorn
