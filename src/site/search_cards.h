#pragma once

#include "domain/json.h"
#include "domain/search.h"

#include <optional>
#include <string>
#include <vector>

// The card rules of the site's search page, applied to what one page script read of the cards. The
// script only gathers; every choice (fallbacks, identifier, picture address, limit) is made here.
namespace vorn
{
// One card as the browser shows it. Texts are the rendered texts of the first matching element inside
// the card (empty when none matches), untrimmed; attributes are as the browser reports them, an absent
// one empty.
struct SearchCardFields
{
    std::string brand;
    std::string name;
    std::string price;
    // Every text line that may hold the price when the price container is missing, in page order.
    std::vector<std::string> text_lines;
    bool has_image = false;
    std::string image_src;
    std::string image_data_src;
    std::string sdui_id;
    std::string data_id;
    std::string data_product_id;
    std::string data_item_id;
    std::string href;
};

// The page script's answer: a list of card objects. Anything else throws std::runtime_error; a member
// of the wrong kind counts as absent.
std::vector<SearchCardFields> search_cards_from_json(const Json &cards);

// One card by the rules; nothing when it carries no product identifier. A relative picture address is
// made absolute against `origin`, the site the page came from.
std::optional<ProductSummary> summarize_search_card(const SearchCardFields &card, const std::string &origin);

// The cards in page order, without those lacking an identifier, at most `limit` of them.
std::vector<ProductSummary> summarize_search_cards(const std::vector<SearchCardFields> &cards, int limit,
                                                   const std::string &origin);
} // namespace vorn
