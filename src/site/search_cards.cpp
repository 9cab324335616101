/*
 * Turns the card data of a search page, handed over as JSON, into product summaries.
 * search_cards_from_json checks the shape and copies the values into plain fields;
 * summarize_search_cards then passes the cards one by one to summarize_search_card until the limit
 * is reached. A wrong outer shape throws, while a missing text member becomes an empty string for
 * which the later steps look for a substitute. A card without a product id is left out. The
 * functions share no state and work on their arguments alone.
 */
#include "site/search_cards.h"

#include "site/html_document.h"
#include "site/site.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace vorn
{
namespace
{
// Missing and non-string members look the same to the caller: a JSON number 123 gives an empty
// string, not "123".
std::string text_member(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Both signs are needed: "12,000" passes, "원피스" fails for want of a digit, and "2024" for want of
// a marker.
bool looks_like_price(const std::string &text)
{
    const bool has_marker = text.find("원") != std::string::npos || text.find(',') != std::string::npos;
    const bool has_digit = std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return has_marker && has_digit;
}

// The first line that looks like a price wins, so the order of the lines matters.
std::string fallback_price(const std::vector<std::string> &lines)
{
    for (const auto &line : lines)
    {
        std::string text = html::trim_text(line);
        if (!text.empty() && looks_like_price(text))
            return text;
    }
    return {};
}

std::string strip_slashes(std::string text)
{
    const auto first = text.find_first_not_of('/');
    // Covers empty text and text of slashes alone; substr would throw for a start of npos. For
    // "//123/" the first kept position is 2 and the last is 4, which gives 4 - 2 + 1 = 3
    // characters, "123".
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// Tries the sources in a fixed order: the last part of sdui_id, the data attributes, then the
// link. Changing the order can change the id a card gets.
std::optional<std::string> product_id_of(const SearchCardFields &card)
{
    // "a/b/123" gives "123". A value that has no slash, or ends in one, falls through to the next
    // source.
    if (const auto slash = card.sdui_id.rfind('/'); slash != std::string::npos)
    {
        std::string id = html::trim_text(card.sdui_id.substr(slash + 1));
        if (!id.empty())
            return id;
    }
    for (const std::string *value : {&card.data_id, &card.data_product_id, &card.data_item_id})
    {
        if (!value->empty())
        {
            // The first attribute with a value decides, even when it is only blanks.
            std::string id = html::trim_text(*value);
            return id.empty() ? std::nullopt : std::optional<std::string>(id);
        }
    }
    constexpr std::string_view PRODUCTS = "/products/";
    if (const auto at = card.href.find(PRODUCTS); at != std::string::npos)
    {
        // "/products/123?x=1" is cut to "123?x=1" and then to "123". Without a question mark, find
        // gives npos and the rest is kept whole.
        std::string rest = card.href.substr(at + PRODUCTS.size());
        rest = strip_slashes(rest.substr(0, rest.find('?')));
        if (!rest.empty())
            return rest;
    }
    return std::nullopt;
}
} // namespace

std::vector<SearchCardFields> search_cards_from_json(const Json &cards)
{
    if (!cards.is_array())
        throw std::runtime_error("search cards could not be read: " + std::string(cards.type_name()));
    std::vector<SearchCardFields> fields;
    fields.reserve(cards.size());
    for (const Json &card : cards)
    {
        // One element of the wrong type refuses the whole list; it is not skipped.
        if (!card.is_object())
            throw std::runtime_error("search cards could not be read: " + std::string(card.type_name()));
        SearchCardFields each;
        each.brand = text_member(card, "brand");
        each.name = text_member(card, "name");
        each.price = text_member(card, "price");
        if (const auto lines = card.find("text_lines"); lines != card.end() && lines->is_array())
        {
            // A line that is not a string becomes an empty one, which fallback_price passes over.
            for (const Json &line : *lines)
                each.text_lines.push_back(line.is_string() ? line.get<std::string>() : std::string());
        }
        if (const auto image = card.find("image"); image != card.end() && image->is_object())
        {
            // Records that the card has an image object even when both of its addresses are empty.
            each.has_image = true;
            each.image_src = text_member(*image, "src");
            each.image_data_src = text_member(*image, "data-src");
        }
        each.sdui_id = text_member(card, "data-sdui-id");
        each.data_id = text_member(card, "data-id");
        each.data_product_id = text_member(card, "data-product-id");
        each.data_item_id = text_member(card, "data-item-id");
        each.href = text_member(card, "href");
        fields.push_back(std::move(each));
    }
    return fields;
}

std::optional<ProductSummary> summarize_search_card(const SearchCardFields &card, const std::string &origin)
{
    auto product_id = product_id_of(card);
    if (!product_id)
        return std::nullopt;

    const std::string brand = html::trim_text(card.brand);
    const std::string name = html::trim_text(card.name);
    std::string price = html::trim_text(card.price);
    // Substitutes in order: the card's own price, a text line that looks like one, and finally the
    // fixed text, so price_text is filled from one of the three.
    if (price.empty())
        price = fallback_price(card.text_lines);
    if (price.empty())
        price = NO_PRICE_TEXT;

    std::optional<std::string> image_url;
    if (card.has_image)
    {
        const std::string &src = !card.image_src.empty() ? card.image_src : card.image_data_src;
        // The attribute holds the address as the page wrote it; a relative one means the site's own
        // server, and the picture downloads accept only absolute https addresses.
        if (!src.empty())
            image_url = site::absolute_site_address(src, origin);
    }

    ProductSummary summary;
    summary.product_id = std::move(*product_id);
    summary.translated_name = !name.empty() ? name : !brand.empty() ? brand : std::string(NO_NAME_TEXT);
    summary.price_text = std::move(price);
    summary.image_url = std::move(image_url);
    // Without a name the brand already stands in as translated_name, so original_name is left
    // unset.
    if (!name.empty())
        summary.original_name = brand;
    return summary;
}

std::vector<ProductSummary> summarize_search_cards(const std::vector<SearchCardFields> &cards, int limit,
                                                   const std::string &origin)
{
    std::vector<ProductSummary> summaries;
    for (const auto &card : cards)
    {
        // The limit counts summaries, not cards: with a limit of 2 and no id on the first card,
        // the second and third are used. The cast keeps the comparison signed, so a limit of zero
        // or below gives an empty list.
        if (static_cast<int>(summaries.size()) >= limit)
            break;
        if (auto summary = summarize_search_card(card, origin))
            summaries.push_back(std::move(*summary));
    }
    return summaries;
}
} // namespace vorn
