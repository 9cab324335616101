#pragma once

#include "market_state.h"

namespace httplib
{
class Server;
}

namespace market
{
// The shop's own pages and the calls their script makes.
void install_site_routes(httplib::Server &server, MarketState &state);

inline constexpr const char SESSION_COOKIE[] = "_kream_session";
} // namespace market
