/*
 * Sends one blocking request over a libcurl handle that belongs to the calling thread and collects
 * the reply in the caller's string. Options that hold for the handle's whole life are set once,
 * when the thread first sends something. Address, limits, method and body are set again for each
 * request, because the handle keeps whatever the last one left in it. Transport failures become
 * ConnectionError, while an HTTP error status is an ordinary return value that comes with its
 * reply body.
 */
#include "browser/http_transport.h"

#include "browser/webdriver_errors.h"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace vorn::webdriver
{
namespace
{
void init_curl_once()
{
    static std::once_flag once;
    // An exception leaves the flag unset, so a failed initialisation is tried again by the next
    // caller.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        {
            throw std::runtime_error("libcurl could not be initialised");
        }
    });
}

std::size_t append_reply(char *data, std::size_t size, std::size_t count, void *user)
{
    // libcurl hands the reply over in pieces without a terminating zero, so the length comes from
    // the arguments. Returning a count other than the one passed in would abort the transfer.
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// One per thread: a libcurl handle may only be used by one thread at a time, and reusing it keeps
// the connection to chromedriver open between commands.
class ThreadHandle final
{
public:
    ThreadHandle()
    {
        init_curl_once();
        m_easy = curl_easy_init();
        if (m_easy == nullptr)
        {
            throw std::runtime_error("libcurl handle could not be created");
        }
        m_headers = curl_slist_append(m_headers, "Content-Type: application/json; charset=utf-8");
        m_headers = curl_slist_append(m_headers, "Accept: application/json");
        // Without this, curl would wait for "100 Continue" before sending a large script.
        m_headers = curl_slist_append(m_headers, "Expect:");
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(m_easy, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &append_reply);
        // The handle writes here during transfers, so the buffer must live as long as the handle
        // and stay at one address; copying is deleted for that reason too.
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error);
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http");
    }
    ~ThreadHandle()
    {
        // The handle still refers to the header list, so it goes first.
        curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_headers);
    }
    ThreadHandle(const ThreadHandle &) = delete;
    ThreadHandle &operator=(const ThreadHandle &) = delete;

    CURL *easy() const noexcept { return m_easy; }
    char *error_buffer() noexcept { return m_error; }

private:
    CURL *m_easy = nullptr;
    curl_slist *m_headers = nullptr;
    char m_error[CURL_ERROR_SIZE] = {};
};

ThreadHandle &thread_handle()
{
    thread_local ThreadHandle handle;
    return handle;
}
} // namespace

long http_request(HttpMethod method, const std::string &url, std::string_view body, const HttpLimits &limits,
                  std::string &reply)
{
    ThreadHandle &handle = thread_handle();
    CURL *easy = handle.easy();
    reply.clear();
    handle.error_buffer()[0] = '\0';

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    // Zero would mean no limit at all to libcurl.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    switch (method)
    {
    case HttpMethod::get:
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        // Clears the DELETE that an earlier request may have left in the handle.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
        break;
    case HttpMethod::post:
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl keeps this pointer without copying the data, and a string_view need not end in a
        // zero, hence the explicit size above.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        break;
    case HttpMethod::del:
        // DELETE runs as a GET under another verb, so `body` is not sent.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }

    const CURLcode code = curl_easy_perform(easy);
    // The body pointer must not outlive this call in the reused handle.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    if (code != CURLE_OK)
    {
        std::string message = std::string(method_name(method)) + " " + url + ": " + curl_easy_strerror(code);
        if (handle.error_buffer()[0] != '\0')
        {
            message += " (";
            message += handle.error_buffer();
            message += ")";
        }
        throw ConnectionError("connection", message);
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}
} // namespace vorn::webdriver
