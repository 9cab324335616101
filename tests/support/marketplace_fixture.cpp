/*
 * Runs the marketplace program as a child process and drives it over HTTP with curl. start()
 * launches it on a free port and learns the number from its standard output; the requests after
 * that are built on that port, so they need a successful start. The setters send JSON to paths
 * under /__control/ through control(), which throws if the answer is not 200. Tests read back what
 * the program saw through received() and the counting helpers built on it.
 */
#include "support/marketplace_fixture.h"

#include "support/test_paths.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vorn::test
{
namespace
{
constexpr int START_TIMEOUT_MS = 10000;
constexpr long REQUEST_TIMEOUT_MS = 10000;

void ensure_curl()
{
    static std::once_flag once;
    // curl_global_init is meant to run once per process, before other curl calls; call_once
    // ensures that for requests made through here.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect_body(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    // curl treats any other return value as a failed write and aborts the transfer.
    return size * count;
}

// curl calls this once per header line, including the status line and the closing blank line;
// those normally hold no colon and are skipped. Names are lower-cased, and " text/html\r\n" is
// stored as "text/html".
size_t collect_header(char *data, size_t size, size_t count, void *user)
{
    auto *reply = static_cast<HttpReply *>(user);
    const std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos)
    {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        reply->headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
}

// A null post_body means GET. Only transport failures throw; an HTTP error such as 500 comes back
// as an ordinary reply with its status.
HttpReply perform(const std::string &url, const std::string *post_body, const std::string &cookie)
{
    ensure_curl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    HttpReply reply;
    curl_slist *headers = nullptr;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, REQUEST_TIMEOUT_MS);
    // Ignores proxies set in the environment, which could not reach this machine's loopback
    // address.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);
    if (!cookie.empty())
        curl_easy_setopt(curl.get(), CURLOPT_COOKIE, cookie.c_str());
    if (post_body)
    {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
        // curl keeps only the pointer, so the body must live until the transfer ends. Setting it
        // also makes the request a POST, and the explicit size lets a body contain zero bytes.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, post_body->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
    }
    const CURLcode code = curl_easy_perform(curl.get());
    // The header list may be freed only after the transfer, as curl does not copy it, and before
    // the throw below so that a failure does not leak it.
    curl_slist_free_all(headers);
    if (code != CURLE_OK)
        throw std::runtime_error(std::string("request to the marketplace failed: ") + curl_easy_strerror(code));
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}
} // namespace

// The name must be given in lower case, as stored. The first match wins, and a missing header
// looks the same as an empty one.
std::string HttpReply::header(const std::string &name) const
{
    for (const auto &[key, value] : headers)
    {
        if (key == name)
            return value;
    }
    return {};
}

// Malformed text gives a discarded value instead of an exception; is_object() is false for it.
Json HttpReply::json() const { return Json::parse(body, nullptr, false); }

MarketplaceFixture::~MarketplaceFixture() { stop(); }

// Can be called again: a running program is stopped first. On failure it returns false and leaves
// the reason in m_error.
bool MarketplaceFixture::start(bool demo_catalogue)
{
    stop();
    m_error.clear();
    const QString program = marketplace_binary();
    if (!QFileInfo(program).isExecutable())
    {
        m_error = QStringLiteral("marketplace program not found: ") + program;
        return false;
    }
    QStringList arguments{QStringLiteral("--port=0"), QStringLiteral("--watch-stdin")};
    if (!demo_catalogue)
        arguments << QStringLiteral("--empty");
    // Standard error passes through to the test's own, leaving standard output alone to be
    // searched for the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(START_TIMEOUT_MS))
    {
        m_error = QStringLiteral("marketplace did not start: ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(START_TIMEOUT_MS);
    while (!deadline.hasExpired())
    {
        // Lines already buffered are checked before waiting, since waitForReadyRead waits for new
        // data. It returns false on a timeout or when the program exits, and both end the search.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        while (m_process.canReadLine())
        {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            static const QString prefix = QStringLiteral("listening 127.0.0.1:");
            if (line.startsWith(prefix))
            {
                bool ok = false;
                m_port = line.mid(prefix.size()).toInt(&ok);
                if (ok && m_port > 0)
                    return true;
            }
        }
    }
    m_error = QStringLiteral("marketplace did not report its port");
    stop();
    return false;
}

void MarketplaceFixture::stop()
{
    if (m_process.state() != QProcess::NotRunning)
    {
        // The program was started with --watch-stdin, so closing its input is the gentle request
        // to exit. It gets 3 seconds before being killed.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
        {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    m_port = 0;
}

bool MarketplaceFixture::is_running() const { return m_process.state() == QProcess::Running && m_port > 0; }

// Changes this process's environment, which children started later inherit by default. Call it
// after start(), and again after a restart, because the port may differ.
void MarketplaceFixture::name_as_site() const { qputenv("KREAM_SITE_ORIGIN", QByteArray::fromStdString(origin())); }

std::string MarketplaceFixture::origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string MarketplaceFixture::url(const std::string &path) const { return origin() + path; }

HttpReply MarketplaceFixture::get(const std::string &path, const std::string &cookie) const
{
    return perform(url(path), nullptr, cookie);
}

HttpReply MarketplaceFixture::post(const std::string &path, const std::string &body, const std::string &cookie) const
{
    return perform(url(path), &body, cookie);
}

// The path is given without its /__control/ prefix. A refusal throws with the reply's body in the
// message, and so do the setters that come through here.
Json MarketplaceFixture::control(const std::string &path, const Json &body) const
{
    const HttpReply reply = post("/__control/" + path, body.dump());
    if (reply.status != 200)
        throw std::runtime_error("marketplace refused /__control/" + path + ": " + reply.body);
    return reply.json();
}

void MarketplaceFixture::reset() { control("reset", Json::object()); }

void MarketplaceFixture::set_accounts(const std::vector<std::pair<std::string, std::string>> &accounts)
{
    Json list = Json::array();
    for (const auto &[email, password] : accounts)
        list.push_back(Json{{"email", email}, {"password", password}});
    control("accounts", Json{{"accounts", list}});
}

void MarketplaceFixture::set_catalogue(const Json &products) { control("catalogue", Json{{"products", products}}); }

void MarketplaceFixture::set_render_delay(int milliseconds)
{
    control("timing", Json{{"render_delay_ms", milliseconds}});
}

// Delays only what the prefix selects, through a control path of its own; the overload without a
// prefix goes through "timing".
void MarketplaceFixture::set_render_delay(const std::string &prefix, int milliseconds)
{
    control("render_delay", Json{{"prefix", prefix}, {"delay_ms", milliseconds}});
}

void MarketplaceFixture::set_panel_delay(int milliseconds)
{
    control("timing", Json{{"panel_delay_ms", milliseconds}});
}

void MarketplaceFixture::set_toast_duration(int milliseconds)
{
    control("timing", Json{{"toast_duration_ms", milliseconds}});
}

void MarketplaceFixture::set_never_render(const std::string &prefix, bool on)
{
    control("never_render", Json{{"prefix", prefix}, {"on", on}});
}

void MarketplaceFixture::set_failure(const std::string &prefix, int status)
{
    control("fail", Json{{"prefix", prefix}, {"status", status}});
}

void MarketplaceFixture::clear_failure(const std::string &prefix)
{
    // Uses the same control path as set_failure, with "on" false in place of a status.
    control("fail", Json{{"prefix", prefix}, {"on", false}});
}

void MarketplaceFixture::set_toasts(const std::string &product_id, const std::vector<std::string> &texts)
{
    control("toasts", Json{{"product_id", product_id}, {"toasts", texts}});
}

void MarketplaceFixture::set_inventory_form(const std::string &product_id, const Json &form)
{
    Json body = form;
    // Written after the copy, so the argument wins over any product_id already in the form.
    body["product_id"] = product_id;
    control("inventory_form", body);
}

void MarketplaceFixture::drop_login() { control("drop_login", Json::object()); }

void MarketplaceFixture::set_hostile(const Json &settings) { control("hostile", settings); }

Json MarketplaceFixture::received() const
{
    const HttpReply reply = get("/__control/received");
    if (reply.status != 200)
        throw std::runtime_error("marketplace refused /__control/received: " + reply.body);
    return reply.json();
}

namespace
{
// Booleans, fractions, strings and null all count as 0 rather than throwing.
int number_or_zero(const Json &value)
{
    return value.is_number_integer() || value.is_number_unsigned() ? value.get<int>() : 0;
}
} // namespace

int MarketplaceFixture::count_in(const Json &received, const std::string &key)
{
    // value() throws on anything but an object, hence the check, which also covers a discarded
    // reply.
    return received.is_object() ? number_or_zero(received.value(key, Json())) : 0;
}

// With received = {"a": {"p1": 2}}, table "a" and product "p1" give 2, while an unknown table or
// product gives 0.
int MarketplaceFixture::count_in(const Json &received, const std::string &table, const std::string &product_id)
{
    const Json counts = received.is_object() ? received.value(table, Json()) : Json();
    return counts.is_object() ? number_or_zero(counts.value(product_id, Json())) : 0;
}

// Returns -1 when the request fails, so a test polling this can tell an unreachable program from a
// count of 0.
int MarketplaceFixture::received_count(const std::string &key) const
{
    try
    {
        return count_in(received(), key);
    }
    catch (const std::exception &)
    {
        return -1;
    }
}

int MarketplaceFixture::received_count(const std::string &table, const std::string &product_id) const
{
    try
    {
        return count_in(received(), table, product_id);
    }
    catch (const std::exception &)
    {
        return -1;
    }
}

Json MarketplaceFixture::settings() const
{
    const HttpReply reply = get("/__control/settings");
    if (reply.status != 200)
        throw std::runtime_error("marketplace refused /__control/settings: " + reply.body);
    return reply.json();
}
} // namespace vorn::test
