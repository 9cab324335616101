/*
 * Fetches one https address with libcurl and returns the answer in memory. get() checks the
 * address, the host and the CA bundle before it creates a curl handle, so a refused request causes
 * no traffic. During the transfer curl calls append_body and report_progress, which share one
 * Transfer with get(): they note there why they stopped curl, and get() reads those notes before
 * curl's own result code. Refused addresses throw std::invalid_argument, everything that fails
 * later HttpsError.
 */
#include "infrastructure/https_client.h"

#include "infrastructure/program_location.h"
#include "infrastructure/versioning.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace vorn::https
{
namespace
{
// The result is kept in a static, so after a failed initialisation every later call throws as
// well; it is not tried again.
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

struct Transfer
{
    const Options *options = nullptr;
    std::string body;
    bool too_large = false;
    bool cancelled = false;
};

size_t append_body(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    // Counts what has really arrived, after any decompression. With a limit of 100 and 90 bytes
    // held, a chunk of 10 is still taken and one of 20 stops the transfer.
    if (transfer->body.size() + bytes > transfer->options->max_body_bytes)
    {
        transfer->too_large = true;
        return 0; // makes curl stop with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int report_progress(void *user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<Transfer *>(user);
    if (!transfer->options->progress)
        return 0;
    // `total` is 0 as long as the server has not announced a size, so the callback must not divide
    // by it unchecked.
    if (!transfer->options->progress(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(total)))
    {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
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
    // curl_url_get hands over an allocated string that must go back through curl_free; the copy is
    // made first.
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

std::filesystem::path default_ca_bundle()
{
    return std::filesystem::path(program_location::assets_dir().toStdString()) / "cacert.pem";
}

Response get(const std::string &url, const Options &options)
{
    const std::string host = https_host(url);
    if (host.empty())
        throw std::invalid_argument("only https addresses are fetched");
    // An empty list allows every https host. Otherwise the whole name must match, ignoring case;
    // an entry does not cover its subdomains.
    if (!options.allowed_hosts.empty() &&
        std::none_of(options.allowed_hosts.begin(), options.allowed_hosts.end(),
                     [&host](const std::string &allowed) { return lower(allowed) == host; }))
        throw std::invalid_argument("host not allowed: " + host);

    const std::filesystem::path bundle = options.ca_bundle.empty() ? default_ca_bundle() : options.ca_bundle;
    std::error_code error;
    // The overload with an error code reports an unreadable path as false instead of throwing a
    // filesystem_error.
    if (!std::filesystem::is_regular_file(bundle, error))
        throw HttpsError("CA bundle missing: " + bundle.string());

    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw HttpsError("libcurl handle could not be created");
    CURL *h = easy.get();

    Transfer transfer;
    transfer.options = &options;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string agent =
        options.user_agent.empty() ? "VORN/" + versioning::APP_VERSION().toStdString() : options.user_agent;
    const std::string bundle_text = bundle.string();

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect could lead to a host that was never compared with allowed_hosts. It is returned
    // as an ordinary answer, and the caller has to pass response.location to get() again, which
    // repeats the checks.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which is not safe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the requested host; a valid chain alone is not enough.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle_text.c_str());
    // Without this, curl also trusts the folder of system certificates it was built with.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    // This limit covers the whole transfer, connecting included, so a large body on a slow line
    // can run into it while data still arrives.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // Stops early when the server announces too large a size; append_body covers answers that
    // announce none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &report_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Progress is off by default, and report_progress would then never be called, leaving no way
    // to cancel.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(h);
    // The two flags come before the general check because curl reports these stops only as an
    // aborted callback or a write error, which would hide the reason.
    if (transfer.cancelled)
        throw HttpsError("download cancelled");
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        throw HttpsError("answer larger than " + std::to_string(options.max_body_bytes) + " bytes");
    if (code != CURLE_OK)
        throw HttpsError(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));

    Response response;
    // An HTTP error such as 404 is still a completed transfer and does not throw; the caller has
    // to look at the status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    // The strings curl gives here and for the redirect belong to the handle and end with it when
    // get() returns.
    const char *content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    const char *location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        response.location = location;
    response.body = std::move(transfer.body);
    return response;
}
} // namespace vorn::https
