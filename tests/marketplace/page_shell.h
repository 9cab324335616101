#pragma once

#include "catalogue.h"

#include <string>

namespace market
{
struct PageSpec
{
    std::string kind; // which renderer of the page script draws it: home, login, search, ...
    std::string title;
    std::string origin; // "http://127.0.0.1:PORT" as the browser reached us
    bool logged_in = false;
    bool render = true;
    int delay_ms = 0;
    Json data = Json::object();
};

// The HTML of a client-rendered page: an empty #__next, the page data and the site script. `extra_markup`
// goes between the application root and the page data.
std::string render_page(const PageSpec &shell, const std::string &extra_markup = {});

// Text safe inside an HTML element or a quoted attribute.
std::string html_escape(const std::string &text);
} // namespace market
