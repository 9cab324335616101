#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the marketplace lives and how its pages are addressed. Everything that opens a page of the
// site or decides whether a URL or cookie belongs to it goes through here.
namespace vorn::site
{
inline constexpr std::string_view DEFAULT_SITE_ORIGIN = "https://kream.co.kr";

// The origin this run talks to: DEFAULT_SITE_ORIGIN, or the KREAM_SITE_ORIGIN environment variable
// when it holds an acceptable origin (see parse_site_origin). Read once, on first use.
const std::string &SITE_ORIGIN();

// The origin's host name, lower case, without port: what cookie domains are compared with.
const std::string &SITE_HOST();

// Normalises an origin given from outside: http or https, a host, an optional port, nothing else
// (a single trailing "/" is allowed and dropped). Plain http only for loopback hosts, so a
// misconfigured environment cannot send the seller's login in the clear. Returns
// "scheme://host[:port]" with scheme and host in lower case, or nothing when the text is not
// acceptable.
std::optional<std::string> parse_site_origin(std::string_view text);

// The origin to use for an override value (nothing when the variable is not set): the parsed
// override, or DEFAULT_SITE_ORIGIN with a warning in the log when it is not acceptable.
std::string resolve_site_origin(const std::optional<std::string> &override_value);

// The authority part of a URL (host and any port), lower case, without user info; empty when the
// URL has none (about:blank, data:, file:///...).
std::string url_authority(std::string_view url);
// The host of an origin or URL, lower case, without port and without IPv6 brackets.
std::string host_of(std::string_view url);

// A URL is on the site when its host (with any port) is the origin's host (with its port, if the
// origin has one) or a subdomain of it. A host that merely ends in the same letters, such as
// "evilkream.co.kr", is not.
bool is_site_url(std::string_view url, std::string_view origin);
bool is_site_url(std::string_view url);

// A cookie is on the site when its domain, without leading dots and in lower case, is the origin's
// host name or a subdomain of it.
bool is_site_cookie_domain(std::string_view domain, std::string_view origin);
bool is_site_cookie_domain(std::string_view domain);

// Form encoding of a query value from UTF-8: letters, digits and "-._~" stay, a blank becomes "+",
// every other byte becomes "%XX" with upper-case hex digits.
std::string form_encode(std::string_view value);

// An address as a page of the site gives it (a picture's src), made absolute against the origin:
// "/img/a.png" becomes origin + "/img/a.png", "img/a.png" the same, "//cdn.example/a.png" takes the
// origin's scheme. An address with a scheme of its own stays as it is, whatever the scheme; blanks
// around it are dropped, and a blank address stays empty.
std::string absolute_site_address(std::string_view address, const std::string &origin = SITE_ORIGIN());

// The site's pages. Identifiers are percent-encoded as one path segment, so an identifier read from
// a page can never point the browser at another path.
std::string home_url(const std::string &origin = SITE_ORIGIN());
std::string login_url(const std::string &origin = SITE_ORIGIN());
std::string logout_url(const std::string &origin = SITE_ORIGIN());
std::string search_url(std::string_view keyword, const std::string &origin = SITE_ORIGIN());
std::string product_url(std::string_view product_id, const std::string &origin = SITE_ORIGIN());
std::string inventory_url(std::string_view pid, const std::string &origin = SITE_ORIGIN());
} // namespace vorn::site
