#pragma once

#include "browser/scoped_tab.h"
#include "browser/webdriver_client.h"
#include "domain/catalogue_gateways.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn
{
class BrowserManager;
class BrowserLease;

struct SearchGatewayTimings
{
    // How long the search page may take to show its first card.
    std::chrono::milliseconds card_wait{std::chrono::seconds(12)};
    std::chrono::milliseconds poll_interval{500};
};

// Catalogue search on the site's search page, in a tab of its own in the shared browser.
class WebDriverProductSearchGateway final : public ProductSearchGateway
{
public:
    static constexpr int DEFAULT_LIMIT = 100;

    static constexpr const char *_CARD_SELECTOR = "a[data-sdui-id^=\"product_card/\"]";
    static constexpr const char *_BRAND_NAME_SELECTOR = "[data-sdui-id*='product_brand_name'] p";
    static constexpr const char *_PRODUCT_NAME_SELECTOR =
        "div.text_body:not([data-sdui-id*='product_brand_name']) p.display_paragraph";
    static constexpr const char *_PRICE_SELECTOR = ".price-info-container";
    static constexpr const char *_IMAGE_SELECTOR = "img.full_width";
    static constexpr const char *_PRICE_FALLBACK_SELECTOR = "div.text_body p.display_paragraph";

    // Opens the search tab, or gives nothing when the browser refuses one. Runs while the caller holds
    // the browser lease.
    using TabOpener = ScopedTab::Opener;

    // `browser` must outlive the gateway. `origin` is the site the pages are opened on.
    explicit WebDriverProductSearchGateway(BrowserManager &browser, SearchGatewayTimings timings = {},
                                           int default_limit = DEFAULT_LIMIT, std::string origin = {},
                                           TabOpener open_tab = {});

    // A `limit` of 0 or less means the default limit. WebDriver errors end the search and reach the
    // caller; a page without cards gives an empty list.
    std::vector<ProductSummary> search(const std::string &keyword, int limit) override;

    // New Window, else a window opened by page script that is really new; nothing when both fail.
    static std::optional<OpenedTab> open_browser_tab(webdriver::Session &session);

    // What one page script reads of every element matching `card_selector` in the current window: the
    // raw fields the card rules work on (search_cards_from_json), an empty list when nothing matches.
    // One command, sent while the caller holds the browser lease.
    static Json read_cards(webdriver::Session &session, const std::string &card_selector = _CARD_SELECTOR);

private:
    Json wait_for_cards(webdriver::Session &session, BrowserLease &lease) const;

    BrowserManager &m_browser;
    const SearchGatewayTimings m_timings;
    const int m_default_limit;
    const std::string m_origin;
    const TabOpener m_open_tab;
};
} // namespace vorn
