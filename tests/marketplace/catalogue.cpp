/*
 * Turns product JSON into Product values and back, supplies a built-in set of demo products with
 * refusal texts, and searches a product list. The small readers at the top each settle what a
 * missing, null or wrongly typed member means, and throw std::invalid_argument naming the member;
 * product_from_json applies them one after another. product_to_json writes the same member names
 * that product_from_json reads, so the two have to change together. No state is kept here: callers
 * hand in the catalogue and get copies of the matching products.
 */
#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace market
{
namespace
{
// A whole number is accepted and turned into its digits, so 112233 and "112233" give the same
// text. Missing, null and empty values are all refused.
std::string required_text(const Json &value, const char *key)
{
    const auto it = value.find(key);
    if (it == value.end() || !(it->is_string() || it->is_number_integer()))
        throw std::invalid_argument(std::string("product member \"") + key + "\" must be text");
    const std::string text = it->is_string() ? it->get<std::string>() : std::to_string(it->get<long long>());
    if (text.empty())
        throw std::invalid_argument(std::string("product member \"") + key + "\" must not be empty");
    return text;
}

// Missing and null both give an empty text, and an empty text is accepted as it is. Unlike
// required_text, this refuses numbers.
std::string optional_text(const Json &value, const char *key)
{
    const auto it = value.find(key);
    if (it == value.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::invalid_argument(std::string("product member \"") + key + "\" must be text");
    return it->get<std::string>();
}

// The fallback stands in for a missing or null member only; 0, 1 or "true" are refused, not
// converted.
bool optional_flag(const Json &value, const char *key, bool fallback)
{
    const auto it = value.find(key);
    if (it == value.end() || it->is_null())
        return fallback;
    if (!it->is_boolean())
        throw std::invalid_argument(std::string("product member \"") + key + "\" must be true or false");
    return it->get<bool>();
}

// A missing or null member gives an empty list. One element that is not text refuses the whole
// list, so no shortened list gets through.
std::vector<std::string> optional_texts(const Json &value, const char *key)
{
    std::vector<std::string> texts;
    const auto it = value.find(key);
    if (it == value.end() || it->is_null())
        return texts;
    const std::string problem = std::string("product member \"") + key + "\" must be a list of texts";
    if (!it->is_array())
        throw std::invalid_argument(problem);
    for (const auto &text : *it)
    {
        if (!text.is_string())
            throw std::invalid_argument(problem);
        texts.push_back(text.get<std::string>());
    }
    return texts;
}

// Takes either a flag or a name. True means plain, while false, null and a missing member mean
// none, so the examples layer can be asked for by name only. Unknown names and other types fall
// through to the throw at the end.
WarningLayer warning_from_json(const Json &value)
{
    const auto it = value.find("warning");
    if (it == value.end() || it->is_null())
        return WarningLayer::none;
    if (it->is_boolean())
        return it->get<bool>() ? WarningLayer::plain : WarningLayer::none;
    if (it->is_string())
    {
        const auto text = it->get<std::string>();
        if (text == "none")
            return WarningLayer::none;
        if (text == "plain")
            return WarningLayer::plain;
        if (text == "examples")
            return WarningLayer::examples;
    }
    throw std::invalid_argument(R"(product member "warning" must be false, true, "none", "plain" or "examples")");
}

// The names must stay those that warning_from_json accepts. The switch has no default, so that
// compilers can warn when a new enumerator is not handled here.
const char *warning_name(WarningLayer warning)
{
    switch (warning)
    {
    case WarningLayer::plain:
        return "plain";
    case WarningLayer::examples:
        return "examples";
    case WarningLayer::none:
        break;
    }
    return "none";
}

std::string ascii_lower(std::string text)
{
    // The unsigned char parameter matters, since std::tolower is undefined for negative values.
    // Bytes from 0x80 up stay as they are, which keeps the UTF-8 of Korean names intact.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
    return text;
}
} // namespace

Product product_from_json(const Json &value)
{
    if (!value.is_object())
        throw std::invalid_argument("each product must be an object");
    Product product;
    product.id = required_text(value, "id");
    // The refused characters divide or escape parts of a URL, or are blanks, so an id can stand in
    // an address without being encoded for them.
    if (product.id.find_first_of("/?#%& \t") != std::string::npos)
        throw std::invalid_argument("product id must not hold '/', '?', '#', '%', '&' or blanks");
    product.brand = optional_text(value, "brand");
    product.name = optional_text(value, "name");
    product.price = optional_text(value, "price");
    product.image = optional_text(value, "image");
    product.released = optional_text(value, "released");
    product.sizes = optional_texts(value, "sizes");
    product.blocked_sizes = optional_texts(value, "blocked_sizes");
    // A missing or null member leaves the value that Product starts with. The type is tested
    // before the comparisons, and any other word is refused.
    if (const auto it = value.find("sell_button"); it != value.end() && !it->is_null())
    {
        if (!it->is_string() || (*it != "enabled" && *it != "disabled" && *it != "none"))
            throw std::invalid_argument(R"(product member "sell_button" must be "enabled", "disabled" or "none")");
        product.sell_button = it->get<std::string>();
    }
    // The fallbacks describe an ordinary product that can be sold: a body of {"id": "1"} alone has
    // the panel, the bottom sheet and storage sale, is not sold out and has no warning layer.
    product.sell_panel = optional_flag(value, "sell_panel", true);
    product.bottom_sheet = optional_flag(value, "bottom_sheet", true);
    product.storage_sale = optional_flag(value, "storage_sale", true);
    product.brand_delivery = optional_flag(value, "brand_delivery", false);
    product.sold_out = optional_flag(value, "sold_out", false);
    product.warning = warning_from_json(value);
    return product;
}

// Each inner list is a pair that begins with a text, which is what makes the JSON library build an
// object here and not an array. The warning goes out by name, because a flag could not tell plain
// from examples.
Json product_to_json(const Product &product)
{
    return Json{{"id", product.id},
                {"brand", product.brand},
                {"name", product.name},
                {"price", product.price},
                {"image", product.image},
                {"sizes", product.sizes},
                {"storage_sale", product.storage_sale},
                {"brand_delivery", product.brand_delivery},
                {"warning", warning_name(product.warning)},
                {"sold_out", product.sold_out},
                {"released", product.released},
                {"sell_button", product.sell_button},
                {"sell_panel", product.sell_panel},
                {"bottom_sheet", product.bottom_sheet},
                {"blocked_sizes", product.blocked_sizes}};
}

// The rows fill Product by position: after the sizes come storage sale, brand delivery, warning,
// sold out and the release date. A new member put in among these would shift the values after it;
// members after the date keep their defaults.
std::vector<Product> demo_catalogue()
{
    const std::vector<std::string> sneakers{"230", "235", "240", "245", "250", "255",
                                            "260", "265", "270", "275", "280"};
    const std::vector<std::string> clothes{"S", "M", "L", "XL"};
    // A search for "나이키" meets every case the window handles: storage sale with and without a
    // warning layer, no storage sale, brand delivery (refused before any click), and a sold-out
    // product that the search leaves out.
    std::vector<Product> products{
        {"112233", "Nike", "나이키 덩크 로우 레트로 블랙", "129,000원", "", sneakers, true, false, WarningLayer::none,
         false, "2025-12-01"},
        {"112234", "Nike", "나이키 에어포스 1 '07 로우 화이트", "139,000원", "", sneakers, true, false,
         WarningLayer::plain, false, "2025-11-20"},
        {"112235", "Nike", "나이키 V2K 런 메탈릭 실버", "149,000원", "", sneakers, false, false, WarningLayer::none,
         false, "2025-11-25"},
        {"112236", "Nike", "나이키 ACG 루퍼 블랙 앤트러사이트", "109,000원", "", sneakers, true, true,
         WarningLayer::none, false, "2025-11-10"},
        {"223344", "Adidas", "아디다스 삼바 OG 클라우드 화이트", "159,000원", "", sneakers, true, false,
         WarningLayer::examples, false, "2025-11-28"},
        {"334455", "New Balance", "뉴발란스 530 화이트 실버 네이비", "119,000원", "", sneakers, false, false,
         WarningLayer::none, false, "2025-10-02"},
        {"445566", "Stussy", "스투시 베이직 로고 후드 블랙", "189,000원", "", clothes, true, false, WarningLayer::none,
         false, "2025-09-15"},
        {"556677", "Jordan", "조던 1 레트로 하이 OG 시카고", "329,000원", "", sneakers, true, true, WarningLayer::none,
         false, "2025-12-05"},
        {"667788", "Nike", "나이키 코르테즈 바시티 레드", "99,000원", "", sneakers, true, false, WarningLayer::none,
         true, "2025-12-10"},
        {"778899", "The North Face", "노스페이스 1996 레트로 눕시 자켓 블랙", "369,000원", "", clothes, false, true,
         WarningLayer::none, false, "2025-08-30"},
    };
    return products;
}

// The keys are the demo products that offer storage sale, are not brand delivery and are not sold
// out. They hold nine refusals in all, so at 9 s each a run through all four spends about 81 s
// waiting.
std::map<std::string, std::vector<std::string>> demo_toasts()
{
    // Refusals that each cost the macro its shortest wait (9 s), so that a demo run reaches "완료"
    // within a minute or two on the program's own timings. The first press of each product is
    // refused; once its texts are used up, the payment area shows.
    const std::string busy = "현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.";
    const std::string delayed = "보관 신청이 몰려 처리가 지연되고 있습니다. 잠시 후 다시 시도해주세요.";
    const std::string schedule = "검수센터 입고 일정을 확인하고 있습니다. 잠시 후 다시 시도해주세요.";
    return {
        {"112233", {busy, delayed}},
        {"112234", {delayed, schedule, busy}},
        {"223344", {schedule, busy}},
        {"445566", {busy, schedule}},
    };
}

// A product matches when every blank-separated word of the keyword occurs somewhere in its brand,
// name or id, in any order. An empty keyword gives no words, and all_of over nothing is true, so
// it finds every product that hide_sold_out leaves in.
std::vector<Product> search_catalogue(const std::vector<Product> &catalogue, const std::string &keyword,
                                      bool hide_sold_out)
{
    std::vector<std::string> terms;
    std::istringstream words(ascii_lower(keyword));
    for (std::string term; words >> term;)
        terms.push_back(term);

    std::vector<Product> hits;
    for (const auto &product : catalogue)
    {
        if (hide_sold_out && product.sold_out)
            continue;
        // The blanks between the parts keep a word from matching across the end of one and the
        // start of the next.
        const auto haystack = ascii_lower(product.brand + ' ' + product.name + ' ' + product.id);
        const bool all = std::all_of(terms.begin(), terms.end(),
                                     [&](const std::string &term) { return haystack.find(term) != std::string::npos; });
        if (all)
            hits.push_back(product);
    }
    // Dates written year first sort correctly as text, newest at the front and empty ones last;
    // equal dates keep the catalogue's order. A demo search for "나이키" that hides sold-out products
    // gives 112233 (12-01), 112235 (11-25), 112234 (11-20) and 112236 (11-10).
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Product &a, const Product &b) { return a.released > b.released; });
    return hits;
}
} // namespace market
