#include "platform/https_client.h"

#include "platform/path_text.h"
#include "platform/program_location.h"
#include "platform/versioning.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

namespace vorn::https
{
namespace
{
// The result is kept, so after a failed set-up each later call throws as well instead of going on
// with an unusable library. Threads that arrive together wait for the first one to finish.
void init_curl_once()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        throw HttpsError("libcurl could not be initialised");
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

using Clock = std::chrono::steady_clock;

// What get() shares with curl's callbacks through their user pointer. begin() resets the body and
// the clock for each hop but not the three flags: get() throws as soon as one is set, so none is
// carried into another request.
struct Transfer
{
    const Options *options = nullptr;
    CURL *easy = nullptr;
    std::string body;
    bool too_large = false;
    bool cancelled = false;
    bool silent_too_long = false;
    // The read clock of the request under way: when it started, and when its last bytes came.
    Clock::time_point started;
    Clock::time_point last_bytes;
    // No real count equals -1, so the first progress call of a request always counts as news.
    curl_off_t received = -1;

    void begin()
    {
        body.clear();
        started = Clock::now();
        last_bytes = started;
        received = -1;
    }
};

size_t append_body(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    // Tested before appending, so the body never grows past the limit: with a limit of 10, 8 bytes
    // held and 4 arriving, the sum 12 stops the transfer.
    if (transfer->body.size() + bytes > transfer->options->max_body_bytes)
    {
        transfer->too_large = true;
        return 0; // makes curl stop with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Whether the server has kept silent for longer than the time limit since the connection stood (the
// connection itself has curl's connect limit) or since its last bytes.
bool silent_too_long(Transfer &transfer, curl_off_t received)
{
    const Clock::time_point now = Clock::now();
    if (received != transfer.received)
    {
        transfer.received = received;
        transfer.last_bytes = now;
        return false;
    }
    // This time stays 0 until the connection is ready for the request; until then only the connect
    // limit applies.
    curl_off_t connected_us = 0;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_PRETRANSFER_TIME_T, &connected_us) != CURLE_OK || connected_us <= 0)
        return false;
    // With a limit of 12 s, a connection ready at 3 s and no bytes since, the request ends after
    // 15 s; if the last bytes came at 5 s, it ends after 17 s.
    const Clock::time_point connected = transfer.started + std::chrono::microseconds(connected_us);
    return now - std::max(connected, transfer.last_bytes) > transfer.options->timeout;
}

// curl calls this at least once a second while a request runs, also when nothing arrives.
int report_progress(void *user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<Transfer *>(user);
    // Silence is tested first, so the limit holds whether or not the caller gave a progress
    // function. A non-zero return makes curl abort, and the flag tells get() which reason it was.
    if (silent_too_long(*transfer, received))
    {
        transfer->silent_too_long = true;
        return 1;
    }
    if (!transfer->options->progress)
        return 0;
    if (!transfer->options->progress(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(total)))
    {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

bool is_allowed_host(const std::string &host, const Options &options)
{
    return options.allowed_hosts.empty() ||
           std::any_of(options.allowed_hosts.begin(), options.allowed_hosts.end(),
                       [&host](const std::string &allowed) { return lower(allowed) == host; });
}

// Other 3xx answers, such as 304, go back to the caller as ordinary responses.
bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct EasyDeleter
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter
{
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
} // namespace

std::string https_host(const std::string &url)
{
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    char *scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return {};
    const std::string scheme_text = lower(scheme);
    // curl hands over ownership of the strings it returns; lower() has already copied the text.
    curl_free(scheme);
    if (scheme_text != "https")
        return {};
    char *host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    std::string host_text = lower(host);
    curl_free(host);
    return host_text;
}

std::filesystem::path default_ca_bundle() { return to_path(program_location::assets_dir()) / "cacert.pem"; }

namespace
{
struct SlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// What every request of a chain shares: https only, verified against the bundle, the time limits, the
// body's limit and callbacks. curl copies the strings.
void set_transfer_options(CURL *h, const Options &options, Transfer &transfer, const std::string &agent,
                          const std::string &bundle_text, char *error_text)
{
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed below, one request at a time, so that each new address is checked first.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle_text.c_str());
    // Schannel (Windows) also asks each certificate's revocation servers: a network that blocks them
    // must not refuse every answer, while a certificate found revoked still is. Other TLS libraries
    // ignore the option.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // Without this, curl also trusts the folder of system certificates it was built with.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    // The time limit is for connecting (TLS included) and then for each read, not for the whole answer:
    // the progress callback ends a request whose server stays silent for longer.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::chrono::milliseconds::rep>(options.timeout.count(), 1)));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &report_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
}

Response request(const std::string &url, const PostBody *post_body, const Options &options)
{
    const std::string host = https_host(url);
    if (host.empty())
        throw std::invalid_argument("only https addresses are fetched");
    if (!is_allowed_host(host, options))
        throw std::invalid_argument("host not allowed: " + host);

    const std::filesystem::path bundle = options.ca_bundle.empty() ? default_ca_bundle() : options.ca_bundle;
    std::error_code error;
    if (!std::filesystem::is_regular_file(bundle, error))
        throw HttpsError("CA bundle missing: " + to_utf8(bundle));

    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw HttpsError("libcurl handle could not be created");
    CURL *h = easy.get();

    Transfer transfer;
    transfer.options = &options;
    transfer.easy = h;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string agent =
        options.user_agent.empty() ? "VORN/" + versioning::APP_VERSION().toStdString() : options.user_agent;
    const std::string bundle_text = to_utf8(bundle);

    set_transfer_options(h, options, transfer, agent, bundle_text, error_text);
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (post_body)
    {
        headers.reset(curl_slist_append(nullptr, ("Content-Type: " + post_body->content_type).c_str()));
        // No "Expect: 100-continue" pause before the body.
        // Appending keeps the list's head; a failed append leaves the list as it was.
        if (headers)
            curl_slist_append(headers.get(), "Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    }

    std::string current = url;
    for (int redirects = 0;; ++redirects)
    {
        transfer.begin();
        error_text[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, current.c_str());
        if (post_body)
        {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->content.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->content.data());
        }
        const CURLcode code = curl_easy_perform(h);
        if (transfer.silent_too_long)
            throw HttpsError("no answer from " + current + " for " + std::to_string(options.timeout.count()) + " ms");
        if (transfer.cancelled)
            throw HttpsError("download cancelled");
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
            throw HttpsError("answer larger than " + std::to_string(options.max_body_bytes) + " bytes");
        if (code != CURLE_OK)
            throw HttpsError(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));

        Response response;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        const char *content_type = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
            response.content_type = content_type;
        // The Location made absolute against the address that sent it.
        const char *location = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            response.location = location;
        response.url = current;

        if (!is_redirect(response.status) || response.location.empty() || options.max_redirects <= 0)
        {
            response.body = std::move(transfer.body);
            return response;
        }
        if (redirects >= options.max_redirects)
            throw HttpsError("more than " + std::to_string(options.max_redirects) + " redirects from " + url);
        const std::string next_host = https_host(response.location);
        if (next_host.empty())
            throw HttpsError("redirect to an address that is not https refused: " + response.location);
        if (!is_allowed_host(next_host, options))
            throw HttpsError("redirect to a host not allowed refused: " + next_host);
        current = response.location;
        if (post_body && response.status != 307 && response.status != 308)
        {
            post_body = nullptr;
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
    }
}
} // namespace

Response get(const std::string &url, const Options &options) { return request(url, nullptr, options); }

Response post(const std::string &url, const PostBody &body, const Options &options)
{
    return request(url, &body, options);
}
} // namespace vorn::https
