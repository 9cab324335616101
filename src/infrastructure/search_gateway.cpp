#include "infrastructure/search_gateway.h"

#include "infrastructure/browser_lease.h"
#include "infrastructure/browser_manager.h"
#include "infrastructure/html_document.h"
#include "infrastructure/logger.h"
#include "infrastructure/site.h"

#include <algorithm>
#include <thread>

namespace vorn
{
namespace
{
const Logger &gateway_log()
{
    static const Logger log = setup_logger("vorn.infrastructure.search_gateway");
    return log;
}

using webdriver::By;
using webdriver::Element;

std::string first_text(const Element &card, const char *selector)
{
    const auto found = card.find_elements(By::css, selector);
    return found.empty() ? std::string() : html::trim_text(found.front().text());
}

std::string attribute_of(const Element &element, const std::string &name)
{
    return element.attribute(name).value_or(std::string());
}

bool looks_like_price(const std::string &text)
{
    const bool has_marker = text.find("원") != std::string::npos || text.find(',') != std::string::npos;
    const bool has_digit = std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return has_marker && has_digit;
}

std::string fallback_price(const Element &card)
{
    try
    {
        for (const auto &line : card.find_elements(By::css, WebDriverProductSearchGateway::_PRICE_FALLBACK_SELECTOR))
        {
            std::string text = html::trim_text(line.text());
            if (!text.empty() && looks_like_price(text))
                return text;
        }
    }
    catch (const std::exception &)
    {
        // A line that cannot be read only costs the price.
    }
    return {};
}

std::string strip_slashes(std::string text)
{
    const auto first = text.find_first_not_of('/');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

std::optional<std::string> product_id_of(const Element &card)
{
    const std::string sdui_id = attribute_of(card, "data-sdui-id");
    if (const auto slash = sdui_id.rfind('/'); slash != std::string::npos)
    {
        std::string id = html::trim_text(sdui_id.substr(slash + 1));
        if (!id.empty())
            return id;
    }
    for (const char *name : {"data-id", "data-product-id", "data-item-id"})
    {
        const std::string value = attribute_of(card, name);
        if (!value.empty())
        {
            // The first attribute with a value decides, even when it is only blanks.
            std::string id = html::trim_text(value);
            return id.empty() ? std::nullopt : std::optional<std::string>(id);
        }
    }
    const std::string href = attribute_of(card, "href");
    constexpr std::string_view PRODUCTS = "/products/";
    if (const auto at = href.find(PRODUCTS); at != std::string::npos)
    {
        std::string rest = href.substr(at + PRODUCTS.size());
        rest = strip_slashes(rest.substr(0, rest.find('?')));
        if (!rest.empty())
            return rest;
    }
    return std::nullopt;
}
} // namespace

WebDriverProductSearchGateway::WebDriverProductSearchGateway(BrowserManager &browser, SearchGatewayTimings timings,
                                                             int default_limit, std::string origin, TabOpener open_tab)
    : m_browser(browser), m_timings(timings), m_default_limit(default_limit),
      m_origin(origin.empty() ? site::SITE_ORIGIN() : std::move(origin)),
      m_open_tab(open_tab ? std::move(open_tab) : TabOpener(&WebDriverProductSearchGateway::open_browser_tab))
{}

std::optional<std::string> WebDriverProductSearchGateway::open_browser_tab(webdriver::Session &session)
{
    try
    {
        return session.new_window("tab");
    }
    catch (const std::exception &)
    {}
    try
    {
        session.execute_script("window.open('about:blank', '_vorn_search');");
        const auto handles = session.window_handles();
        if (!handles.empty())
            return handles.back();
    }
    catch (const std::exception &)
    {}
    return std::nullopt;
}

std::vector<ProductSummary> WebDriverProductSearchGateway::search(const std::string &keyword, int limit)
{
    const auto &log = gateway_log();
    auto driver = m_browser.get_driver();
    // Held for every command below; given up only between polls of the card wait.
    BrowserLease lease(*driver, {});

    std::optional<std::string> previous;
    try
    {
        previous = driver->current_window_handle();
    }
    catch (const std::exception &)
    {}

    VLOG_INFO(log, "🔍 검색 탭 열기 중...");
    const std::optional<std::string> tab = m_open_tab(*driver);
    if (tab)
        VLOG_INFO(log, "✓ 검색 탭이 열렸습니다");
    else
        VLOG_WARNING(log, "신규 탭을 열 수 없어 기존 창을 재사용합니다.");

    const auto close_tab = [&] {
        if (!tab)
            return;
        try
        {
            lease.rebind(*tab);
            driver->close_window();
        }
        catch (const std::exception &)
        {}
        try
        {
            if (previous)
            {
                lease.rebind(*previous);
                return;
            }
        }
        catch (const std::exception &)
        {}
        // The remembered window may have been another feature's tab, closed meanwhile. The browser
        // must not be left without a current window: it would refuse everyone's next tab.
        try
        {
            if (const auto handles = driver->window_handles(); !handles.empty())
                lease.rebind(handles.front());
        }
        catch (const std::exception &)
        {}
    };

    const int effective_limit = limit > 0 ? limit : m_default_limit;
    const std::string url = site::search_url(keyword, m_origin);
    std::vector<ProductSummary> summaries;
    try
    {
        const std::optional<std::string> working = tab ? tab : previous;
        if (!working)
            VLOG_WARNING(log, "브라우저 핸들을 찾을 수 없어 현재 창에서 검색을 수행합니다.");
        else
            lease.rebind(*working);
        driver->navigate(url);

        const auto cards = wait_for_cards(*driver, lease);
        VLOG_INFO(log, "초기 페이지에서 {}개의 검색 카드 수집", cards.size());
        for (const auto &card : cards)
        {
            if (static_cast<int>(summaries.size()) >= effective_limit)
                break;
            if (auto summary = parse_card(card, m_origin))
                summaries.push_back(std::move(*summary));
        }
    }
    catch (...)
    {
        close_tab();
        throw;
    }
    close_tab();

    if (summaries.empty())
        VLOG_INFO(log, "검색 결과를 찾지 못했습니다. 키워드={}", keyword);
    else
        VLOG_INFO(log, "총 {}개의 검색 결과를 수집했습니다.", summaries.size());
    return summaries;
}

std::vector<Element> WebDriverProductSearchGateway::wait_for_cards(webdriver::Session &session,
                                                                   BrowserLease &lease) const
{
    const auto &log = gateway_log();
    const auto deadline = std::chrono::steady_clock::now() + m_timings.card_wait;
    while (true)
    {
        auto cards = session.find_elements(By::css, _CARD_SELECTOR);
        if (!cards.empty())
        {
            VLOG_INFO(log, "검색 결과 카드 {}개를 찾았습니다.", cards.size());
            return cards;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        BrowserLease::Pause away(lease);
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(m_timings.poll_interval, deadline - now));
    }
    VLOG_WARNING(log, "검색 결과 엘리먼트를 찾지 못했습니다. 셀렉터='{}'", _CARD_SELECTOR);
    try
    {
        const std::string source = session.page_source();
        if (!source.empty())
            VLOG_DEBUG(log, "페이지 소스 샘플: {}...", source.substr(0, 500));
    }
    catch (const std::exception &)
    {}
    return {};
}

std::optional<ProductSummary> WebDriverProductSearchGateway::parse_card(const Element &card, const std::string &origin)
{
    const std::string brand = first_text(card, _BRAND_NAME_SELECTOR);
    const std::string name = first_text(card, _PRODUCT_NAME_SELECTOR);
    std::string price = first_text(card, _PRICE_SELECTOR);
    if (price.empty())
        price = fallback_price(card);
    if (price.empty())
        price = NO_PRICE_TEXT;

    std::optional<std::string> image_url;
    const auto images = card.find_elements(By::css, _IMAGE_SELECTOR);
    if (!images.empty())
    {
        std::string src = attribute_of(images.front(), "src");
        if (src.empty())
            src = attribute_of(images.front(), "data-src");
        // The attribute holds the address as the page wrote it; a relative one means the site's own
        // server, and the picture downloads accept only absolute https addresses.
        if (!src.empty())
            image_url = site::absolute_site_address(src, origin);
    }

    auto product_id = product_id_of(card);
    if (!product_id)
        return std::nullopt;

    ProductSummary summary;
    summary.product_id = std::move(*product_id);
    summary.translated_name = !name.empty() ? name : !brand.empty() ? brand : std::string(NO_NAME_TEXT);
    summary.price_text = std::move(price);
    summary.image_url = std::move(image_url);
    if (!name.empty())
        summary.original_name = brand;
    return summary;
}
} // namespace vorn
