/*
 * Searches the shop by loading its search page in the browser and turning the cards shown there
 * into product summaries. search opens a tab, lets wait_for_cards poll the page until cards appear
 * or time runs out, and closes the tab again whether that succeeded or threw. The browser is
 * shared with other features, so a lease covers these commands and is lent out only while a poll
 * sleeps. The page script merely collects texts and attributes; the rules that interpret them run
 * after the lease has ended.
 */
#include "infrastructure/search_gateway.h"

#include "infrastructure/browser_lease.h"
#include "infrastructure/browser_manager.h"
#include "infrastructure/logger.h"
#include "infrastructure/search_cards.h"
#include "infrastructure/site.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace vorn
{
namespace
{
// The function-local static is set up at the first call, exactly once even when two threads arrive
// together. At namespace scope it would be set up before main runs, ahead of the logger that main
// creates first on purpose.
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
constexpr const char *READ_CARDS_SCRIPT = R"JS(return (function (
    cardSelector, brandSelector, nameSelector, priceSelector, imageSelector, lineSelector) {
  'use strict';
  var cards = document.querySelectorAll(cardSelector);
  if (cards.length === 0) return [];
  var html = document.documentElement;
  var body = document.body;

  // Nothing changes while the script runs, so each element's style, box and standing are looked up once:
  // the cards share their ancestors, and a page holds hundreds of cards.
  var styles = new Map();
  var boxes = new Map();
  var displayedAnswers = new Map();
  var opacities = new Map();
  function remembered(answers, node, find) {
    if (!answers.has(node)) answers.set(node, find(node));
    return answers.get(node);
  }
  function styleOf(node, name) {
    return remembered(styles, node, function (e) { return window.getComputedStyle(e); }).getPropertyValue(name);
  }
  function boxOf(node) {
    return remembered(boxes, node, function (e) { return e.getBoundingClientRect(); });
  }
  function isElement(node, tag) {
    return !!node && node.nodeType === Node.ELEMENT_NODE && (!tag || node.tagName.toUpperCase() === tag);
  }

  // Whether an element is shown, decided as WebDriver decides it for its element text: displayed with its
  // ancestors, not hidden, not transparent, of some size and not clipped away by a container.
  function displayed(node) { return remembered(displayedAnswers, node, findDisplayed); }
  function findDisplayed(node) {
    if (isElement(node) && styleOf(node, 'display') === 'none') return false;
    var parent = node.parentNode;
    if (parent instanceof ShadowRoot) {
      if (parent.host.shadowRoot !== parent) return true;
      parent = parent.host;
    }
    if (parent && (parent.nodeType === Node.DOCUMENT_NODE || parent.nodeType === Node.DOCUMENT_FRAGMENT_NODE)) {
      return true;
    }
    if (isElement(parent, 'DETAILS') && !parent.open && !isElement(node, 'SUMMARY')) return false;
    return !!parent && displayed(parent);
  }
  function opacity(node) {
    return remembered(opacities, node, function (e) {
      var value = Number(styleOf(e, 'opacity') || 1);
      return e.parentElement ? value * opacity(e.parentElement) : value;
    });
  }
  function positiveSize(node) {
    var box = boxOf(node);
    if (box.height > 0 && box.width > 0) return true;
    if (isElement(node, 'PATH') && (box.height > 0 || box.width > 0)) {
      var stroke = styleOf(node, 'stroke-width');
      return !!stroke && parseInt(stroke, 10) > 0;
    }
    return styleOf(node, 'overflow') !== 'hidden' && Array.prototype.some.call(node.childNodes, function (child) {
      return child.nodeType === Node.TEXT_NODE || (isElement(child) && positiveSize(child));
    });
  }
  function overflowState(node) {
    var region = boxOf(node);
    var htmlOverflow = styleOf(html, 'overflow');
    var fixed = false;
    function overflowParent(e) {
      var position = styleOf(e, 'position');
      if (position === 'fixed') {
        fixed = true;
        return e === html ? null : html;
      }
      var parent = e.parentElement;
      while (parent && !canBeOverflowed(parent, position)) parent = parent.parentElement;
      return parent;
    }
    function canBeOverflowed(container, position) {
      if (container === html) return true;
      var display = styleOf(container, 'display');
      if (display.indexOf('inline') === 0 || display === 'contents') return false;
      return !(position === 'absolute' && styleOf(container, 'position') === 'static');
    }
    function overflowStyles(e) {
      var styled = e;
      if (htmlOverflow === 'visible') {
        if (e === html && body) styled = body;
        else if (e === body) return {x: 'visible', y: 'visible'};
      }
      var overflow = {x: styleOf(styled, 'overflow-x'), y: styleOf(styled, 'overflow-y')};
      if (e === html) {
        overflow.x = overflow.x === 'visible' ? 'auto' : overflow.x;
        overflow.y = overflow.y === 'visible' ? 'auto' : overflow.y;
      }
      return overflow;
    }
    function scrollOf(e) {
      return e === html ? {x: window.pageXOffset, y: window.pageYOffset} : {x: e.scrollLeft, y: e.scrollTop};
    }
    for (var container = overflowParent(node); container; container = overflowParent(container)) {
      var overflow = overflowStyles(container);
      if (overflow.x === 'visible' && overflow.y === 'visible') continue;
      var frame = boxOf(container);
      if (frame.width === 0 || frame.height === 0) return 'hidden';
      var underX = region.right < frame.left;
      var underY = region.bottom < frame.top;
      if ((underX && overflow.x === 'hidden') || (underY && overflow.y === 'hidden')) return 'hidden';
      if ((underX && overflow.x !== 'visible') || (underY && overflow.y !== 'visible')) {
        var scroll = scrollOf(container);
        var outX = region.right < frame.left - scroll.x;
        var outY = region.bottom < frame.top - scroll.y;
        if ((outX && overflow.x !== 'visible') || (outY && overflow.x !== 'visible')) return 'hidden';
        return overflowState(container) === 'hidden' ? 'hidden' : 'scroll';
      }
      var overX = region.left >= frame.left + frame.width;
      var overY = region.top >= frame.top + frame.height;
      if ((overX && overflow.x === 'hidden') || (overY && overflow.y === 'hidden')) return 'hidden';
      if ((overX && overflow.x !== 'visible') || (overY && overflow.y !== 'visible')) {
        if (fixed) {
          var page = scrollOf(container);
          if (region.left >= html.scrollWidth - page.x || region.right >= html.scrollHeight - page.y) return 'hidden';
        }
        return overflowState(container) === 'hidden' ? 'hidden' : 'scroll';
      }
    }
    return 'none';
  }
  function hiddenByOverflow(node) {
    return overflowState(node) === 'hidden' && Array.prototype.every.call(node.childNodes, function (child) {
      return !isElement(child) || hiddenByOverflow(child) || !positiveSize(child);
    });
  }
  function shown(node) {
    if (isElement(node, 'BODY')) return true;
    if (isElement(node, 'INPUT') && String(node.type).toLowerCase() === 'hidden') return false;
    if (isElement(node, 'NOSCRIPT')) return false;
    var visibility = styleOf(node, 'visibility');
    if (visibility === 'collapse' || visibility === 'hidden') return false;
    if (!displayed(node)) return false;
    if (opacity(node) === 0) return false;
    if (!positiveSize(node)) return false;
    return !hiddenByOverflow(node);
  }

  // The text of an element as WebDriver's element text command gives it: the shown text nodes, blanks
  // collapsed as the page's white-space rules say, a line per block and per line break.
  var INLINE = ['inline', 'inline-block', 'inline-table', 'none', 'table-cell', 'table-column', 'table-column-group'];
  function isBlank(line) { return /^[\s\u00a0]*$/.test(line); }
  function appendText(node, lines, whitespace, transform) {
    var text = node.nodeValue.replace(/[\u200b\u200e\u200f]/g, '').replace(/\r\n|\r/g, '\n');
    if (whitespace === 'normal' || whitespace === 'nowrap') text = text.replace(/\n/g, ' ');
    if (whitespace === 'pre' || whitespace === 'pre-wrap') text = text.replace(/[ \f\t\v\u2028\u2029]/g, '\u00a0');
    else text = text.replace(/[ \f\t\v\u2028\u2029]+/g, ' ');
    if (transform === 'capitalize') {
      text = text.replace(/(^|[^\d\p{L}\p{S}])([\p{Ll}\p{S}])/gu, function (all, before, letter) {
        return before + letter.toUpperCase();
      });
    } else if (transform === 'uppercase') {
      text = text.toUpperCase();
    } else if (transform === 'lowercase') {
      text = text.toLowerCase();
    }
    var line = lines.pop() || '';
    if (line.endsWith(' ') && text.startsWith(' ')) text = text.substr(1);
    lines.push(line + text);
  }
  function appendElement(node, lines) {
    if (isElement(node, 'BR')) {
      lines.push('');
      return;
    }
    var isCell = isElement(node, 'TD');
    var display = styleOf(node, 'display');
    var isBlock = !isCell && INLINE.indexOf(display) < 0;
    var previous = node.previousElementSibling;
    var runIn = previous && styleOf(previous, 'display') === 'run-in' && styleOf(node, 'float') === 'none';
    if (isBlock && !runIn && !isBlank(lines[lines.length - 1] || '')) lines.push('');
    var isShown = shown(node);
    var whitespace = isShown ? styleOf(node, 'white-space') : null;
    var transform = isShown ? styleOf(node, 'text-transform') : null;
    for (var child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === Node.TEXT_NODE && isShown) appendText(child, lines, whitespace, transform);
      else if (isElement(child)) appendElement(child, lines);
    }
    var last = lines[lines.length - 1] || '';
    if ((isCell || display === 'table-cell') && last && !last.endsWith(' ')) lines[lines.length - 1] += ' ';
    if (isBlock && display !== 'run-in' && !isBlank(last)) lines.push('');
  }
  function trim(text) { return text.replace(/^[^\S\u00a0]+|[^\S\u00a0]+$/g, ''); }
  function text(node) {
    if (!node) return '';
    var lines = [''];
    appendElement(node, lines);
    return trim(lines.map(trim).join('\n')).replace(/\u00a0/g, ' ');
  }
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
}).apply(null, arguments);)JS";
} // namespace

// An empty origin selects the site's own address and an empty open_tab selects open_browser_tab,
// so a caller can substitute either one.
WebDriverProductSearchGateway::WebDriverProductSearchGateway(BrowserManager &browser, SearchGatewayTimings timings,
                                                             int default_limit, std::string origin, TabOpener open_tab)
    : m_browser(browser), m_timings(timings), m_default_limit(default_limit),
      m_origin(origin.empty() ? site::SITE_ORIGIN() : std::move(origin)),
      m_open_tab(open_tab ? std::move(open_tab) : TabOpener(&WebDriverProductSearchGateway::open_browser_tab))
{}

// Returns the handle of a new tab, or nothing when both ways of opening one throw or yield no
// handle; search then works in the existing window. The new tab is not made current here: search
// does that by rebinding its lease.
std::optional<std::string> WebDriverProductSearchGateway::open_browser_tab(webdriver::Session &session)
{
    try
    {
        return session.new_window("tab");
    }
    catch (const std::exception &)
    {}
    // The second way lets the current page open a blank tab. The script returns no window handle,
    // so one has to come from the driver's list.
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

// Blocks the calling thread until cards were read or the wait ran out. An empty result is not an
// error; a failed navigation or script, by contrast, reaches the caller as an exception after the
// tab was dealt with.
std::vector<ProductSummary> WebDriverProductSearchGateway::search(const std::string &keyword, int limit)
{
    const auto &log = gateway_log();
    // Zero and negative limits mean the default: with a default of 30, a limit of 0 or -1 gives
    // 30, while 5 stays 5.
    const int effective_limit = limit > 0 ? limit : m_default_limit;
    const std::string url = site::search_url(keyword, m_origin);
    // The cards as the page script read them; the rules run on them once the browser is free again.
    Json card_fields;
    {
        // The enclosing block ends the lease before the cards are interpreted, so other features
        // need not wait for that work.
        auto driver = m_browser.get_driver();
        // Held for every command below; given up only between polls of the card wait.
        BrowserLease lease(*driver, {});

        // The window to go back to once the search tab is gone. It stays empty when the driver
        // cannot name a current window, which does not end the search, since a new tab may still
        // open.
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

        // Closes the search tab and makes another window current. Each step swallows its own
        // standard exceptions, because this also runs while an earlier error is being handled, and
        // the caller must get that error and not one from the clean-up. It captures lease and
        // driver by reference, so it may run only inside this block.
        const auto close_tab = [&] {
            // Without a new tab the search ran in a window that was there before, and that one
            // must stay open.
            if (!tab)
                return;
            try
            {
                // The close command acts on the current window, so the search tab has to be
                // current first. If the rebind throws, the close is skipped and no other feature's
                // tab is closed by mistake.
                lease.rebind(*tab);
                driver->close_window();
            }
            catch (const std::exception &)
            {}
            try
            {
                if (previous)
                {
                    // After a close the driver still points at the window that is gone, and window
                    // commands fail until a living one is selected. Once this succeeds, the
                    // fallback below is not needed.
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

        try
        {
            // There are three cases: the new tab, else the window that was current before, else no
            // known handle. In the last case nothing is rebound and the page loads in whatever
            // window the driver has current.
            const std::optional<std::string> working = tab ? tab : previous;
            if (!working)
                VLOG_WARNING(log, "브라우저 핸들을 찾을 수 없어 현재 창에서 검색을 수행합니다.");
            else
                lease.rebind(*working);
            driver->navigate(url);
            card_fields = wait_for_cards(*driver, lease);
        }
        catch (...)
        {
            close_tab();
            throw;
        }
        // The tab is closed while the lease is still held, so no other feature's commands come
        // between the rebinding and the close.
        close_tab();
    }

    const std::vector<SearchCardFields> cards = search_cards_from_json(card_fields);
    // The raw JSON has served its purpose once the typed cards exist, and a page can hold hundreds
    // of cards, so it is dropped before the rules run.
    card_fields = Json();
    VLOG_INFO(log, "초기 페이지에서 {}개의 검색 카드 수집", cards.size());
    // The page script knows nothing of the limit, which first comes in here, so the count logged
    // above can be larger than the number of summaries.
    std::vector<ProductSummary> summaries = summarize_search_cards(cards, effective_limit, m_origin);
    if (summaries.empty())
        VLOG_INFO(log, "검색 결과를 찾지 못했습니다. 키워드={}", keyword);
    else
        VLOG_INFO(log, "총 {}개의 검색 결과를 수집했습니다.", summaries.size());
    return summaries;
}

// Takes one snapshot of the page without waiting. The list is empty while the page has no card;
// checking that the answer is a list at all is left to wait_for_cards.
Json WebDriverProductSearchGateway::read_cards(webdriver::Session &session, const std::string &card_selector)
{
    // The array fills the script's parameters by position: card, brand, name, price, image, line.
    // Reordering one side alone would, for instance, put prices into the name field without any
    // error. The fallback price selector comes last and supplies text_lines, the texts of all its
    // matches within a card.
    return session.execute_script(READ_CARDS_SCRIPT,
                                  Json::array({card_selector, _BRAND_NAME_SELECTOR, _PRODUCT_NAME_SELECTOR,
                                               _PRICE_SELECTOR, _IMAGE_SELECTOR, _PRICE_FALLBACK_SELECTOR}));
}

// Polls until a read finds cards or card_wait has passed; running out of time gives an empty list,
// not an exception. The caller must hold the lease on entry, since the first read comes before any
// pause.
Json WebDriverProductSearchGateway::wait_for_cards(webdriver::Session &session, BrowserLease &lease) const
{
    const auto &log = gateway_log();
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + m_timings.card_wait;
    // The read comes before the time check, so the page is read at least once even with a wait of
    // zero, and once more after the final sleep.
    while (true)
    {
        // Each poll reads the cards outright, so the cards of the first poll that finds any are the ones
        // returned, in the same command.
        Json cards = read_cards(session);
        // An empty list just means no card yet. Any other type means the script's answer is
        // unusable, and polling on would only hide that until the deadline.
        if (!cards.is_array())
            throw std::runtime_error("the search page gave no list of cards but " + std::string(cards.type_name()));
        if (!cards.empty())
        {
            VLOG_INFO(log, "검색 결과 카드 {}개를 찾았습니다.", cards.size());
            return cards;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        // This has to be a named object, living to the end of the loop body: a temporary would end
        // at once, and the thread would sleep with the browser still held.
        BrowserLease::Pause away(lease);
        // Sleeps one interval but not beyond the deadline: with an interval of 500 ms and 120 ms
        // left, it asks for 120 ms. The type is spelled out because std::min needs both durations
        // in the same unit.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(m_timings.poll_interval, deadline - now));
    }
    VLOG_WARNING(log, "검색 결과 엘리먼트를 찾지 못했습니다. 셀렉터='{}'", _CARD_SELECTOR);
    // The page source only helps diagnosis, so a driver that fails to deliver it must not turn an
    // empty result into an exception.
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
