#pragma once

#include "market_state.h"

namespace httplib
{
class Server;
}

namespace market
{
// "/__control/..." : how a test scripts the shop and reads back what it received (see README.md).
void install_control_routes(httplib::Server &server, MarketState &state);
} // namespace market
