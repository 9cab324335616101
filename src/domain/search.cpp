#include "domain/search.h"

#include <QString>

#include <utility>

namespace vorn
{
namespace
{
std::string trim_ascii_blanks(const std::string &text)
{
    constexpr const char *BLANKS = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}
} // namespace

std::string trim_keyword(const std::string &keyword)
{
    // A Korean input method types the full-width blank (U+3000); it and every other Unicode white space
    // count as blanks, so a keyword of nothing else is empty.
    const QString text = QString::fromStdString(keyword);
    if (text.toStdString() != keyword)
    {
        // Bytes that are no UTF-8 would come back changed from the round trip: only the ASCII blanks go.
        return trim_ascii_blanks(keyword);
    }
    return text.trimmed().toStdString();
}

SearchPayload SearchPayload::found(SearchResults results)
{
    SearchPayload payload;
    payload.keyword = std::move(results.keyword);
    payload.items = std::move(results.items);
    payload.total = payload.items.size();
    return payload;
}

SearchPayload SearchPayload::failed(std::string error)
{
    SearchPayload payload;
    payload.error = std::move(error);
    return payload;
}
} // namespace vorn
