#include "site/search_gateway.h"

#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "browser/page_script.h"
#include "browser/poll.h"
#include "browser/scoped_tab.h"
#include "platform/logger.h"
#include "site/search_cards.h"
#include "site/site.h"

#include <stdexcept>

namespace vorn
{
namespace
{
const Logger &gateway_log()
{
    static const Logger log = setup_logger("vorn.infrastructure.search_gateway");
    return log;
}

// Reads every card of the search page in one round trip: the texts as the browser renders them and the
// attributes the card rules look at, nothing decided yet; an empty list while the page shows no card.
// The rules were made on what WebDriver's element text and attribute commands give, so the script
// gives the same: a text is the element's rendered text by the rules of that command (what is shown,
// a line per block, blanks collapsed), an attribute its value as the page wrote it.
const std::string &read_cards_script()
{
    static const std::string script = page::script_with_element_rules(
        "cardSelector, brandSelector, nameSelector, priceSelector, imageSelector, lineSelector", R"JS(
  var cards = document.querySelectorAll(cardSelector);
  if (cards.length === 0) return [];
  function attribute(node, name) {
    var value = node.getAttribute(name);
    return value === null ? '' : value;
  }

  var found = [];
  for (var i = 0; i < cards.length; i++) {
    var card = cards[i];
    var image = card.querySelector(imageSelector);
    found.push({
      'brand': text(card.querySelector(brandSelector)),
      'name': text(card.querySelector(nameSelector)),
      'price': text(card.querySelector(priceSelector)),
      'text_lines': Array.prototype.map.call(card.querySelectorAll(lineSelector), function (line) {
        return text(line);
      }),
      'image': image ? {'src': attribute(image, 'src'), 'data-src': attribute(image, 'data-src')} : null,
      'data-sdui-id': attribute(card, 'data-sdui-id'),
      'data-id': attribute(card, 'data-id'),
      'data-product-id': attribute(card, 'data-product-id'),
      'data-item-id': attribute(card, 'data-item-id'),
      'href': attribute(card, 'href')
    });
  }
  return found;
)JS");
    return script;
}
} // namespace

WebDriverProductSearchGateway::WebDriverProductSearchGateway(BrowserManager &browser, SearchGatewayTimings timings,
                                                             int default_limit, std::string origin, TabOpener open_tab)
    : m_browser(browser), m_timings(timings), m_default_limit(default_limit),
      m_origin(origin.empty() ? site::SITE_ORIGIN() : std::move(origin)),
      m_open_tab(open_tab ? std::move(open_tab) : TabOpener(&WebDriverProductSearchGateway::open_browser_tab))
{}

std::optional<OpenedTab> WebDriverProductSearchGateway::open_browser_tab(webdriver::Session &session)
{
    return open_own_tab(session, "window.open('about:blank', '_vorn_search');");
}

std::vector<ProductSummary> WebDriverProductSearchGateway::search(const std::string &keyword, int limit)
{
    const auto &log = gateway_log();
    const int effective_limit = limit > 0 ? limit : m_default_limit;
    const std::string url = site::search_url(keyword, m_origin);
    // The cards as the page script read them; the rules run on them once the browser is free again.
    Json card_fields;
    {
        auto driver = m_browser.get_driver();
        // Held for every command below; given up only between polls of the card wait.
        BrowserLease lease(*driver, {});

        VLOG_INFO(log, "🔍 검색 탭 열기 중...");
        const ScopedTab tab(lease, m_open_tab);
        if (tab.is_own())
            VLOG_INFO(log, "✓ 검색 탭이 열렸습니다");
        else
            VLOG_WARNING(log, "신규 탭을 열 수 없어 기존 창을 재사용합니다.");
        if (!tab.working_window())
            VLOG_WARNING(log, "브라우저 핸들을 찾을 수 없어 현재 창에서 검색을 수행합니다.");
        driver->navigate(url);
        card_fields = wait_for_cards(*driver, lease);
    }

    const std::vector<SearchCardFields> cards = search_cards_from_json(card_fields);
    card_fields = Json();
    VLOG_INFO(log, "초기 페이지에서 {}개의 검색 카드 수집", cards.size());
    std::vector<ProductSummary> summaries = summarize_search_cards(cards, effective_limit, m_origin);
    if (summaries.empty())
        VLOG_INFO(log, "검색 결과를 찾지 못했습니다. 키워드={}", keyword);
    else
        VLOG_INFO(log, "총 {}개의 검색 결과를 수집했습니다.", summaries.size());
    return summaries;
}

Json WebDriverProductSearchGateway::read_cards(webdriver::Session &session, const std::string &card_selector)
{
    return session.execute_script(read_cards_script(),
                                  Json::array({card_selector, _BRAND_NAME_SELECTOR, _PRODUCT_NAME_SELECTOR,
                                               _PRICE_SELECTOR, _IMAGE_SELECTOR, _PRICE_FALLBACK_SELECTOR}));
}

Json WebDriverProductSearchGateway::wait_for_cards(webdriver::Session &session, BrowserLease &lease) const
{
    const auto &log = gateway_log();
    // Each poll reads the cards outright, so the cards of the first poll that finds any are the ones
    // returned, in the same command.
    std::optional<Json> cards =
        poll({.lease = &lease}, m_timings.card_wait, m_timings.poll_interval, [&]() -> std::optional<Json> {
            Json read = read_cards(session);
            if (!read.is_array())
                throw std::runtime_error("the search page gave no list of cards but " + std::string(read.type_name()));
            if (read.empty())
                return std::nullopt;
            return read;
        });
    if (cards)
    {
        VLOG_INFO(log, "검색 결과 카드 {}개를 찾았습니다.", cards->size());
        return std::move(*cards);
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
    return Json::array();
}
} // namespace vorn
