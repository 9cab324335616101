#pragma once

#include "market_state.h"

#include <string>

// What a hostile shop adds to its pages: markup that only costs its reader, scripts that throw or pop up
// dialogs and windows, and search cards whose links and pictures point where no careful client goes.
namespace market
{
// Markup placed in a page's body after its application root, before the page script. Empty when the
// settings add nothing to pages.
std::string hostile_markup(const MarketState::Hostile &hostile);

// Rewrites the search cards (as the page script draws them) by the settings: extra cards, odd links,
// odd pictures. `origin` is the shop's own address as the browser reached it.
void make_cards_hostile(Json &items, const MarketState::Hostile &hostile, const std::string &origin);

// The file picture's address, "file://" and the path.
std::string file_address(const std::string &path);
} // namespace market
