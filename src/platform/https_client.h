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
// locks a genuine one out. Redirects are followed a few times, each only to another https address
// (and, when the caller names its hosts, only to one of them); the time limit is for each request of
// the chain anew.
namespace vorn::https
{
inline constexpr int MAX_REDIRECTS = 5;

// The request did not complete: connection, TLS verification, time limit, size limit, or cancelled.
class HttpsError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Options
{
    // For connecting (TLS included), and then for each read: the request fails when the server sends
    // nothing for this long (looked at about once a second). A slow answer that keeps coming is not cut off.
    std::chrono::milliseconds timeout{12000};
    std::size_t max_body_bytes = 32 * 1024 * 1024;
    std::string user_agent;          // empty: "VORN/<version>"
    std::filesystem::path ca_bundle; // empty: default_ca_bundle()
    // Empty: any host; otherwise the URL's host, and the host of every redirect, must be one of them.
    std::vector<std::string> allowed_hosts;
    // Redirects followed at most; one more fails the request. 0: a redirect comes back as the Response.
    int max_redirects = MAX_REDIRECTS;
    // Called as the body arrives; returning false cancels the request.
    std::function<bool(std::uint64_t received, std::uint64_t total)> progress;
};

struct Response
{
    long status = 0;
    std::string body;
    std::string content_type;
    std::string location; // the Location header of a redirect that was not followed, else empty
    std::string url;      // the address that gave this answer, after any redirects
};

// GET over HTTPS. Throws std::invalid_argument for anything but an https:// URL or a host outside
// `allowed_hosts`, HttpsError when no complete answer arrived, a redirect led elsewhere than allowed
// or there were too many. Any other HTTP status is a Response.
Response get(const std::string &url, const Options &options = {});

// A body sent to a web hook. Followed as get() follows: a 307 or 308 sends the body again to the new
// address, any other redirect turns into a GET of it, as browsers do.
struct PostBody
{
    std::string content;
    std::string content_type; // "application/json", "text/plain; charset=utf-8" …
};

// POST over HTTPS, with get()'s checks, limits and errors.
Response post(const std::string &url, const PostBody &body, const Options &options = {});

// The CA bundle shipped in the program's assets.
std::filesystem::path default_ca_bundle();

// The host of an https:// URL in lower case, or empty when the URL is not one.
std::string https_host(const std::string &url);
} // namespace vorn::https
