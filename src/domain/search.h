#pragma once

#include <QMetaType>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vorn
{
inline constexpr const char *NO_NAME_TEXT = "이름 정보 없음";
inline constexpr const char *NO_PRICE_TEXT = "가격 정보 없음";

// One hit of a catalogue search, as its card shows it.
struct ProductSummary
{
    std::string product_id;
    // The card's name line, else its brand line, else NO_NAME_TEXT.
    std::string translated_name;
    // The price as shown, else NO_PRICE_TEXT.
    std::string price_text;
    std::optional<std::string> image_url;
    // The brand line, only when the card also has a name line.
    std::optional<std::string> original_name;

    bool operator==(const ProductSummary &) const = default;
};

struct SearchResults
{
    std::string keyword;               // trimmed
    std::vector<ProductSummary> items; // in page order
};

// What one search hands the window: its hits, or why there are none.
struct SearchPayload
{
    std::string keyword;
    std::vector<ProductSummary> items;
    int selected_index = 0;
    bool has_more = false;
    std::size_t total = 0;
    // Set when the search was refused or failed; the other members then hold nothing.
    std::optional<std::string> error;

    static SearchPayload found(SearchResults results);
    static SearchPayload failed(std::string error);

    bool operator==(const SearchPayload &) const = default;
};

// Trims Unicode white space (the ASCII blanks, the full-width blank U+3000, the no-break space, ...)
// from both ends of UTF-8 text.
std::string trim_keyword(const std::string &keyword);
} // namespace vorn

Q_DECLARE_METATYPE(vorn::ProductSummary)
Q_DECLARE_METATYPE(vorn::SearchPayload)
