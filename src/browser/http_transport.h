#pragma once

#include "browser/webdriver_commands.h"

#include <chrono>
#include <string>
#include <string_view>

// Blocking HTTP/1.1 over libcurl for talking to chromedriver on loopback. Each thread keeps one
// handle of its own, so keep-alive connections are reused and threads never share a handle.
namespace vorn::webdriver
{
struct HttpLimits
{
    std::chrono::milliseconds total;
    std::chrono::milliseconds connect;
};

// Sends one request with a JSON body (empty for GET and DELETE) and returns the HTTP status; the
// reply body replaces the contents of `reply` (its capacity is kept, so callers can reuse one).
// Throws ConnectionError when no complete reply arrives: refused, reset, empty, or past the limit.
long http_request(HttpMethod method, const std::string &url, std::string_view body, const HttpLimits &limits,
                  std::string &reply);
} // namespace vorn::webdriver
