#pragma once

#include "browser/webdriver_client.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Page scripts that read what WebDriver's element commands would give, in one round trip: the rules
// of the displayed, enabled and text commands, as functions the script's own body can call.
namespace vorn::page
{
// A synchronous script (for Session::execute_script) that runs `body` as a function of `parameters`,
// the script's arguments in order ("first, second"), in strict mode. The body may call:
//   text(node)                   the element's text as the element text command gives it ('' for null)
//   shown(node, ignoreOpacity)   shown as the displayed command decides it with ignoreOpacity true, as
//                                the element text decides it without
//   enabled(node)                as the enabled command decides it
// Selectors and any other data go in as arguments, never into `body`.
std::string script_with_element_rules(std::string_view parameters, std::string_view body);

// What to read of the first element a CSS selector matches in the page.
struct MatchQuery
{
    std::string selector;
    bool with_text = false;
};

// The first element a selector matches, as the find, displayed, enabled and text commands would give it.
struct FirstMatch
{
    std::optional<webdriver::Element> element; // nothing when no element matches
    bool displayed = false;
    bool enabled = false;
    std::string text; // read only when asked for
};

// The first match of every query, in the queries' order, read in one script. WebDriver errors reach
// the caller; an answer of the wrong shape throws std::runtime_error.
std::vector<FirstMatch> read_first_matches(webdriver::Session &session, const std::vector<MatchQuery> &queries);
} // namespace vorn::page
