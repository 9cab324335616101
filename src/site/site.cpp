/*
 * Turns an origin given as text into a normalised one, decides with it which URLs and cookie
 * domains belong to the site, and builds the addresses of its pages. An environment override runs
 * through resolve_site_origin and parse_site_origin once; SITE_ORIGIN keeps the result for the
 * rest of the run, and SITE_HOST is derived from it. The membership checks reduce both sides to a
 * lower-case authority or host before comparing them. The page builders rely on an origin without
 * a trailing slash and encode the keyword or identifier they insert.
 */
#include "site/site.h"

#include "platform/logger.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cctype>

namespace vorn::site
{
namespace
{
const Logger &site_log()
{
    // Built on the first call, so a log line written while globals of other files are still being
    // initialised finds a ready logger.
    static const Logger log = setup_logger("vorn.infrastructure.site");
    return log;
}

std::string to_lower(std::string_view text)
{
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // UTF-8 bytes have where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    // The size test must come first: with a longer suffix the subtraction would wrap around and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Holds for an empty text too, so the callers test for emptiness themselves.
bool every_char(std::string_view text, bool (*predicate)(unsigned char))
{
    return std::all_of(text.begin(), text.end(),
                       [predicate](char c) { return predicate(static_cast<unsigned char>(c)); });
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_or_colon(unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; }
bool is_label_char(unsigned char c) { return std::isalnum(c) != 0 || c == '-'; }
bool is_unreserved(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~'; }

// Host names as dot-separated labels of letters, digits and hyphens (IDN hosts in their ACE form).
bool is_host_name(std::string_view host)
{
    if (host.empty())
        return false;
    std::size_t start = 0;
    // The "<=" gives a trailing dot one more round: for "a." start becomes 2, the size of the
    // host, the label is empty and the host is refused. Without a trailing dot start ends at size
    // + 1, which stops the loop.
    while (start <= host.size())
    {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string_view label = host.substr(start, dot - start);
        if (label.empty() || !every_char(label, is_label_char))
            return false;
        start = dot + 1;
    }
    return true;
}

bool is_loopback_ipv4(std::string_view host)
{
    std::array<int, 4> octets{};
    std::size_t index = 0;
    std::size_t start = 0;
    while (start <= host.size())
    {
        // Refuses a fifth part before it could be written past the end of the array.
        if (index == octets.size())
            return false;
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string_view part = host.substr(start, dot - start);
        // At most three digits reach std::stoi, so it can neither throw nor overflow.
        if (part.empty() || part.size() > 3 || !every_char(part, is_digit))
            return false;
        octets[index] = std::stoi(std::string(part));
        if (octets[index] > 255)
            return false;
        ++index;
        start = dot + 1;
    }
    // The whole 127.x.x.x range counts as loopback, but four parts are required: "127.1" stops at
    // index 2 and is refused.
    return index == octets.size() && octets[0] == 127;
}

bool is_loopback_host(std::string_view host, bool bracketed)
{
    // Compared as text, so only the short form counts; the host must already be in lower case and
    // without its brackets.
    if (bracketed)
        return host == "::1";
    return host == "localhost" || is_loopback_ipv4(host);
}

// The value with any user info replaced, so a rejected origin that carried a password is not logged.
std::string masked_for_log(std::string_view text)
{
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos)
        return std::string(text);
    const std::size_t scheme_end = text.find("://");
    const std::size_t start = (scheme_end == std::string_view::npos || scheme_end > at) ? 0 : scheme_end + 3;
    return std::string(text.substr(0, start)) + "***" + std::string(text.substr(at));
}

// Works on bytes, not characters: a Korean syllable of three UTF-8 bytes becomes three "%XX"
// groups.
std::string percent_encode(std::string_view value, bool blank_as_plus)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size() * 3);
    for (const char ch : value)
    {
        const auto byte = static_cast<unsigned char>(ch);
        if (is_unreserved(byte))
            encoded += ch;
        else if (byte == ' ' && blank_as_plus)
            encoded += '+';
        else
        {
            encoded += '%';
            // The high four bits come first: "/" is 0x2F, which gives "2" and then "F".
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 0x0F];
        }
    }
    return encoded;
}
} // namespace

const std::string &SITE_ORIGIN()
{
    // Initialisation of a local static runs once even with several threads, so later changes to
    // the environment have no effect and all callers share one origin.
    static const std::string origin = [] {
        if (!qEnvironmentVariableIsSet("KREAM_SITE_ORIGIN"))
            return resolve_site_origin(std::nullopt);
        return resolve_site_origin(qgetenv("KREAM_SITE_ORIGIN").toStdString());
    }();
    return origin;
}

const std::string &SITE_HOST()
{
    static const std::string host = host_of(SITE_ORIGIN());
    return host;
}

std::optional<std::string> parse_site_origin(std::string_view text)
{
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    const std::string scheme = to_lower(text.substr(0, separator));
    if (scheme != "http" && scheme != "https")
        return std::nullopt;

    std::string_view authority = text.substr(separator + 3);
    if (!authority.empty() && authority.back() == '/')
        authority.remove_suffix(1);
    // Any path, query, fragment or user info is refused rather than dropped: the origin must say
    // exactly where the program goes.
    if (authority.empty() || authority.find_first_of("/?#@\\") != std::string_view::npos)
        return std::nullopt;

    std::string_view host;
    std::string_view port;
    bool bracketed = false;
    // An IPv6 address contains colons itself, so the port is looked for only after the closing
    // bracket.
    if (authority.front() == '[')
    {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty())
        {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
            if (port.empty())
                return std::nullopt;
        }
        bracketed = true;
        if (host.empty() || !every_char(host, is_hex_or_colon))
            return std::nullopt;
    }
    else
    {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
        {
            port = authority.substr(colon + 1);
            // A colon with no port after it, as in "host:", is refused and not read as "no port".
            if (port.empty())
                return std::nullopt;
        }
        if (!is_host_name(host))
            return std::nullopt;
    }
    if (!port.empty())
    {
        // Five digits at most keep std::stoi within int; a value such as 99999 still converts and
        // then fails the range test.
        if (port.size() > 5 || !every_char(port, is_digit))
            return std::nullopt;
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535)
            return std::nullopt;
    }

    const std::string lower_host = to_lower(host);
    if (scheme == "http" && !is_loopback_host(lower_host, bracketed))
        return std::nullopt;

    // The brackets go back on, otherwise the colons of an IPv6 address could not be told from the
    // one before the port.
    std::string origin = scheme + "://" + (bracketed ? "[" + lower_host + "]" : lower_host);
    // Going through a number drops leading zeros, so "0443" is recognised as the default port
    // below.
    const std::string port_text = port.empty() ? std::string() : std::to_string(std::stoi(std::string(port)));
    // A browser never shows the scheme's own port, so keeping it would make the site's own URLs look foreign.
    const bool default_port = (scheme == "https" && port_text == "443") || (scheme == "http" && port_text == "80");
    if (!port_text.empty() && !default_port)
        origin += ":" + port_text;
    return origin;
}

std::string resolve_site_origin(const std::optional<std::string> &override_value)
{
    // An empty value is how a .env file switches the override off.
    if (!override_value || override_value->empty())
        return std::string(DEFAULT_SITE_ORIGIN);
    if (auto origin = parse_site_origin(*override_value))
    {
        // The accepted origin can be logged unmasked because the parser refuses any text with "@"
        // in its authority.
        VLOG_INFO(site_log(), "KREAM_SITE_ORIGIN 적용: {}", *origin);
        return *origin;
    }
    VLOG_WARNING(site_log(), "KREAM_SITE_ORIGIN 값을 무시합니다 (https 출처, 또는 루프백 주소의 http 출처만 허용): {}",
                 masked_for_log(*override_value));
    return std::string(DEFAULT_SITE_ORIGIN);
}

std::string url_authority(std::string_view url)
{
    std::size_t pos = 0;
    // The scheme is optional, so "//host/path" works as well. "localhost:9000" looks like a scheme
    // followed by no slashes and yields an empty result.
    if (!url.empty() && std::isalpha(static_cast<unsigned char>(url.front())) != 0)
    {
        const std::size_t colon = url.find(':');
        const std::string_view scheme = url.substr(0, colon);
        const bool scheme_like =
            colon != std::string_view::npos && std::all_of(scheme.begin(), scheme.end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                return std::isalnum(byte) != 0 || byte == '+' || byte == '-' || byte == '.';
            });
        if (scheme_like)
            pos = colon + 1;
    }
    // Browsers read a backslash as a slash in web addresses, so it must end the authority here too.
    const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    // The size test guards both index accesses, as pos may already be the end of the URL.
    if (url.size() < pos + 2 || !is_slash(url[pos]) || !is_slash(url[pos + 1]))
        return {};
    std::string_view authority = url.substr(pos + 2);
    authority = authority.substr(0, authority.find_first_of("/\\?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return to_lower(authority);
}

std::string host_of(std::string_view url)
{
    const std::string authority = url_authority(url);
    if (!authority.empty() && authority.front() == '[')
    {
        const std::size_t close = authority.find(']');
        // A bracket that is never closed gives an empty host, which the cookie check treats as no
        // site.
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool is_site_url(std::string_view url, std::string_view origin)
{
    const std::string site = url_authority(origin);
    // Without this, an origin with no authority would equal the empty authority of URLs such as
    // about:blank.
    if (site.empty())
        return false;
    const std::string authority = url_authority(url);
    // The added dot keeps the match on a label boundary. Ports take part, so "kream.co.kr:8443" is
    // not on the site "kream.co.kr".
    return authority == site || ends_with(authority, "." + site);
}

bool is_site_url(std::string_view url) { return is_site_url(url, SITE_ORIGIN()); }

bool is_site_cookie_domain(std::string_view domain, std::string_view origin)
{
    // Uses the host and not the authority, since a cookie domain carries no port.
    const std::string site = host_of(origin);
    const std::size_t first = domain.find_first_not_of('.');
    // A domain that is empty or made only of dots has no first character to start from and belongs
    // to no site.
    if (site.empty() || first == std::string_view::npos)
        return false;
    const std::string lower = to_lower(domain.substr(first));
    return lower == site || ends_with(lower, "." + site);
}

bool is_site_cookie_domain(std::string_view domain) { return is_site_cookie_domain(domain, SITE_ORIGIN()); }

std::string form_encode(std::string_view value) { return percent_encode(value, true); }

std::string home_url(const std::string &origin) { return origin + "/"; }

std::string login_url(const std::string &origin) { return origin + "/login"; }

std::string logout_url(const std::string &origin) { return origin + "/logout"; }

std::string absolute_site_address(std::string_view address, const std::string &origin)
{
    constexpr std::string_view BLANKS = " \t\n\r\f";
    const auto first = address.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    // The search from the end cannot fail, because a character that is not blank was found above.
    const std::string_view text = address.substr(first, address.find_last_not_of(BLANKS) - first + 1);

    // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":", before any "/", "?" or "#".
    const auto is_ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // In "img/a:b.png" the slash before the colon fails the character test, so the text is treated
    // as a path and not as having a scheme.
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && colon > 0 && is_ascii_letter(text.front()) &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
            return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        }))
        return std::string(text);

    // Must be tested before the single slash, which would also match and put another host's
    // address under the origin.
    if (text.starts_with("//"))
        return origin.substr(0, origin.find(':')) + ":" + std::string(text);
    if (text.front() == '/')
        return origin + std::string(text);
    // A relative address is resolved against the root of the site, not against the page it was
    // read from.
    return origin + "/" + std::string(text);
}

std::string search_url(std::string_view keyword, const std::string &origin)
{
    // Encoding keeps the keyword inside its own parameter: "a&b c" becomes "a%26b+c".
    return origin + "/search?keyword=" + form_encode(keyword) + "&tab=products&sort=recency&stockout_invisible=true";
}

std::string product_url(std::string_view product_id, const std::string &origin)
{
    // A blank becomes "%20" here, because "+" stands for a blank only in a query.
    return origin + "/products/" + percent_encode(product_id, false);
}

std::string inventory_url(std::string_view pid, const std::string &origin)
{
    return origin + "/inventory/" + percent_encode(pid, false);
}
} // namespace vorn::site
