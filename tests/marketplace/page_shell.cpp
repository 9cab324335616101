/*
 * Builds the HTML of a page whose content is drawn in the browser. render_page() puts the settings
 * and the page's data into two JSON objects, which script_json() makes fit for an inline script,
 * and html_escape() does the same for text in markup. The two escapes are not interchangeable,
 * because a browser does not decode HTML entities inside a script element.
 */
#include "page_shell.h"

namespace market
{
namespace
{
// JSON placed inside a <script> element: "<" is escaped so no text from the catalogue can close
// the element early; everything else, Korean included, stays as it is.
std::string script_json(const Json &value)
{
    // Compact output with non-ASCII text kept. The replace handler swaps invalid UTF-8 for a
    // replacement character, where the default would throw.
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size());
    for (const char ch : dumped)
    {
        if (ch == '<')
            out += "\\u003c";
        else if (ch == '>')
            out += "\\u003e";
        else if (ch == '&')
            out += "\\u0026";
        else
            out += ch;
    }
    return out;
}
} // namespace

// Works in one pass, so the ampersands it adds are not escaped again. Calling it on text already
// escaped would double them.
std::string html_escape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text)
    {
        switch (ch)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

std::string render_page(const PageSpec &shell, const std::string &extra_markup)
{
    const Json nuxt{{"config",
                     {{"public",
                       {{"apiBaseUrl", shell.origin + "/api"},
                        {"webBaseUrl", shell.origin},
                        {"imageBaseUrl", shell.origin + "/images"},
                        {"environment", "local"},
                        {"appVersion", "4.12.0"}}}}}};
    const Json page{{"kind", shell.kind},
                    {"logged_in", shell.logged_in},
                    {"render", shell.render},
                    {"delay_ms", shell.delay_ms},
                    {"data", shell.data}};
    std::string html;
    html.reserve(extra_markup.size() + 4096);
    html += "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    html += "<title>" + html_escape(shell.title) + " | KREAM</title>\n";
    html += "<link rel=\"stylesheet\" href=\"/_assets/site.css\">\n</head>\n<body>\n<div id=\"__next\"></div>\n";
    // Inserted as it is, without escaping, so the caller must supply finished markup. Inline
    // scripts in it run before the page data below is defined.
    html += extra_markup;
    html +=
        "<script>window.__NUXT__ = " + script_json(nuxt) + ";\nwindow.__PAGE__ = " + script_json(page) + ";</script>\n";
    // Must follow the inline script: scripts run in document order, so both globals are set by the
    // time this one starts.
    html += "<script src=\"/_assets/site.js\"></script>\n</body>\n</html>\n";
    return html;
}
} // namespace market
