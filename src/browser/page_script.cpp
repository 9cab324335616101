/*
 * Builds page scripts out of a shared block of JavaScript rules plus a short body, and uses one to
 * read the first match of many selectors in a single round trip. The rules and the body end up in
 * one function, so the body can call the rules directly and their lookup caches last for one run
 * only. The queries travel as script arguments, and the answers come back as a list in the same
 * order, which is what pairs them up again. Each answer is checked for its shape before it becomes
 * a FirstMatch, and a malformed one ends the whole read with an exception.
 */
#include "browser/page_script.h"

#include <stdexcept>

namespace vorn::page
{
namespace
{
// The rules follow the browser automation atoms that chromedriver runs for those commands, so a
// page reads the same through a script as through one command per element.
constexpr std::string_view ELEMENT_RULES = R"JS(
  var html = document.documentElement;
  var body = document.body;

  // Nothing changes while the script runs, so each element's style, box and standing are looked up once:
  // the elements read share their ancestors, and a page may hold hundreds of them.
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
  // The box of the root element is the viewport, as WebDriver takes it: a fixed element near the
  // window's bottom edge lies outside the root's own box when the page is shorter than the window.
  function boxOf(node) {
    return remembered(boxes, node, function (e) {
      if (e !== html) return e.getBoundingClientRect();
      var viewport = document.compatMode === 'CSS1Compat' || !body ? html : body;
      var width = viewport.clientWidth;
      var height = viewport.clientHeight;
      return {left: 0, top: 0, right: width, bottom: height, width: width, height: height};
    });
  }
  function isElement(node, tag) {
    return !!node && node.nodeType === Node.ELEMENT_NODE && (!tag || node.tagName.toUpperCase() === tag);
  }

  // Whether an element is displayed with its ancestors (not display: none, not in a closed DETAILS).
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
  // Whether an element is shown: with `ignoreOpacity` as WebDriver's displayed command decides, without it
  // as its element text decides.
  function shown(node, ignoreOpacity) {
    if (isElement(node, 'BODY')) return true;
    if (isElement(node, 'INPUT') && String(node.type).toLowerCase() === 'hidden') return false;
    if (isElement(node, 'NOSCRIPT')) return false;
    var visibility = styleOf(node, 'visibility');
    if (visibility === 'collapse' || visibility === 'hidden') return false;
    if (!displayed(node)) return false;
    if (!ignoreOpacity && opacity(node) === 0) return false;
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

  // Whether an element is enabled as WebDriver's enabled command decides: only form controls can be
  // disabled, by their own attribute, a disabled SELECT or OPTGROUP above an option, or a disabled
  // FIELDSET (except inside its first LEGEND).
  var DISABLEABLE = ['BUTTON', 'INPUT', 'OPTGROUP', 'OPTION', 'SELECT', 'TEXTAREA'];
  function enabled(node) {
    var tag = node.tagName.toUpperCase();
    if (DISABLEABLE.indexOf(tag) < 0) return true;
    if (node.disabled) return false;
    if ((tag === 'OPTGROUP' || tag === 'OPTION') && isElement(node.parentNode)) return enabled(node.parentNode);
    for (var e = node; e; e = e.parentNode) {
      var parent = e.parentNode;
      if (!isElement(parent, 'FIELDSET') || !parent.disabled) continue;
      if (!isElement(e, 'LEGEND')) return false;
      for (var before = e.previousElementSibling; before; before = before.previousElementSibling) {
        if (isElement(before, 'LEGEND')) return false;
      }
    }
    return true;
  }
)JS";

// Each query is [selector, with text]; the answer per query is null or what its first match shows.
constexpr std::string_view READ_FIRST_MATCHES = R"JS(
  return queries.map(function (query) {
    var node = document.querySelector(query[0]);
    if (!node) return null;
    return {'element': node, 'displayed': shown(node, true), 'enabled': enabled(node),
            'text': query[1] ? text(node) : null};
  });)JS";

// A yes/no of a match as the page answered it: missing or null is no; anything but a boolean is an
// unreadable answer, refused like any other (a page may have replaced what the script relies on).
bool flag_of(const Json &match, const char *key)
{
    // A lookup with find adds nothing to the object and lets a missing key be told from a wrong
    // type: {} and {"displayed": null} both give false, {"displayed": true} gives true, and
    // {"displayed": 1} throws.
    const auto found = match.find(key);
    if (found == match.end() || found->is_null())
        return false;
    // Numbers and strings are not converted, since a truthy value such as "false" would then count
    // as yes. The message quotes at most 200 characters of the answer, because a match can carry
    // the whole text of an element.
    if (!found->is_boolean())
        throw std::runtime_error("the page gave an unreadable match: " + match.dump().substr(0, 200));
    return found->get<bool>();
}
} // namespace

// With parameters "queries" the result reads: return (function (queries) { 'use strict'; rules,
// then body }).apply(null, arguments); Parameters and body share one function scope with the
// rules, so their names must not collide. A parameter called `body` would be overwritten by the
// rules' own `var body`, one called `text` would be replaced by the function of that name, and a
// `const html` in the body would be a syntax error. Both pieces are inserted as they are, without
// escaping.
std::string script_with_element_rules(std::string_view parameters, std::string_view body)
{
    // The outer return passes the inner function's result on to the driver; without it the script
    // would run and answer null.
    std::string script = "return (function (";
    script.append(parameters);
    // The directive counts only as the first statement of the function. It also limits
    // `parameters` to plain names: JavaScript rejects default values, rest parameters and
    // destructuring in a function that declares itself strict.
    script.append(") {\n  'use strict';\n");
    // The rules have to come before the body. Their functions would be hoisted from anywhere, but
    // the caches and tag lists are variables that get their values only when these lines run, and
    // a body that returns first would leave them undefined.
    script.append(ELEMENT_RULES);
    script.append(body);
    // The line break keeps a `//` comment at the end of the body from swallowing the closing
    // brace. Here `arguments` is that of the function the driver wraps around the script, and
    // apply spreads it over the named parameters in order.
    script.append("\n}).apply(null, arguments);");
    return script;
}

std::vector<FirstMatch> read_first_matches(webdriver::Session &session, const std::vector<MatchQuery> &queries)
{
    // The text does not depend on the queries, so it is put together on the first call and shared
    // by later ones; initialising a local static is thread-safe.
    static const std::string script = script_with_element_rules("queries", READ_FIRST_MATCHES);
    // Starts as an explicit array so that an empty list of queries is sent as [] and not as null,
    // on which the script's call to map would fail.
    Json arguments = Json::array();
    // Each query becomes a pair the script reads by position: selector "#name" with text wanted
    // turns into ["#name", true]. Both places must change together if a field is added. Equal
    // selectors are not merged; each gets an answer of its own.
    for (const MatchQuery &query : queries)
        arguments.push_back(Json::array({query.selector, query.with_text}));
    // The extra array is the script's argument list, with the whole list of queries as its one
    // entry. Without it, `queries` in the script would receive just the first pair. All queries
    // stand or fall together: a selector the page cannot parse makes querySelector throw, which
    // ends the script before it can answer for the others.
    const Json answer = session.execute_script(script, Json::array({arguments}));
    // The position is the sole link between a query and its answer, so a list of another length is
    // refused: three queries with two answers would leave no way to tell which one is lacking. An
    // empty list of queries passes with an empty answer.
    if (!answer.is_array() || answer.size() != queries.size())
        throw std::runtime_error("the page gave no list of matches but " + answer.dump().substr(0, 200));
    std::vector<FirstMatch> matches;
    matches.reserve(queries.size());
    // The session must already be owned by a shared_ptr, otherwise this throws std::bad_weak_ptr,
    // even when no query matched. It is taken once and used for all the elements below.
    const auto session_pointer = session.shared_from_this();
    for (const Json &each : answer)
    {
        // The defaults are the answer for a selector without a match: no element, both flags false
        // and an empty text.
        FirstMatch match;
        // Three cases are told apart: an object with an element is a match, null means nothing
        // matched, and everything else is refused, including an object that lacks its element.
        if (each.is_object() && each.contains("element"))
        {
            // Reading a key of a constant Json object with brackets requires that the key exists,
            // which the condition above has made sure of.
            match.element = webdriver::element_from_json(session_pointer, each["element"]);
            // A flag of the wrong type throws from here, and the matches already read are dropped
            // with it.
            match.displayed = flag_of(each, "displayed");
            match.enabled = flag_of(each, "enabled");
            // Less strict than the flags: the script sends null when no text was asked for, and
            // that or another type leaves the text empty. A caller therefore cannot tell an
            // element without text from one whose text was not requested, except by its own query.
            if (const auto text = each.find("text"); text != each.end() && text->is_string())
                match.text = text->get<std::string>();
        }
        else if (!each.is_null())
        {
            // Reached by a bare string or number, say, or by an object without an element.
            throw std::runtime_error("the page gave an unreadable match: " + each.dump().substr(0, 200));
        }
        // Selectors without a match are stored as well, so result i belongs to query i. For
        // answers [null, {...}] the first entry has no element and the second one does.
        matches.push_back(std::move(match));
    }
    return matches;
}
} // namespace vorn::page
