#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// HTTPS downloads from the outside world: the release document, product pictures, driver archives.
//
// Servers are verified against the CA bundle that ships with the program, never against the system's
// store, so that a machine with a tampered or outdated store neither lets a forged server in nor
// locks a genuine one out. Redirects are never followed: a caller that accepts one decides itself
// where it may lead.
namespace vorn::https
{
// The request did not complete: connection, TLS verification, time limit, size limit, or cancelled.
class HttpsError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Options
{
    std::chrono::milliseconds timeout{12000}; // for the whole request
    std::size_t max_body_bytes = 32 * 1024 * 1024;
    std::string user_agent;                 // empty: "VORN/<version>"
    std::filesystem::path ca_bundle;        // empty: default_ca_bundle()
    std::vector<std::string> allowed_hosts; // empty: any host; otherwise the URL's host must be one of them
    // Called as the body arrives; returning false cancels the request.
    std::function<bool(std::uint64_t received, std::uint64_t total)> progress;
};

struct Response
{
    long status = 0;
    std::string body;
    std::string content_type;
    std::string location; // the Location header of a redirect, else empty
};

// GET over HTTPS. Throws std::invalid_argument for anything but an https:// URL or a host outside
// `allowed_hosts`, HttpsError when no complete answer arrived. Any HTTP status is a Response.
Response get(const std::string &url, const Options &options = {});

// The CA bundle shipped in the program's assets.
std::filesystem::path default_ca_bundle();

// The host of an https:// URL in lower case, or empty when the URL is not one.
std::string https_host(const std::string &url);
} // namespace vorn::https
