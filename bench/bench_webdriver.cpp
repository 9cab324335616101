// Per-command cost of our WebDriver client against a plain keep-alive libcurl loop that sends the
// same W3C requests to the same chromedriver session, on a local page in headless Chromium. The two
// take turns, round by round, so drift in the browser affects both alike.
#include "browser/chromedriver_service.h"
#include "browser/webdriver_client.h"
#include "support/measure.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace vorn;
using namespace vorn::webdriver;

namespace
{
// Warm-up rounds run the same steps as measured ones, but their times are dropped, so the cost of
// first requests and a cold browser stays out of the medians.
constexpr int WARMUP_ROUNDS = 30;
constexpr int ROUNDS = 400;
// The order is a contract: index i ties a name here to step i in both round lambdas and to slot i
// of both time arrays. A new command needs an entry in all of them at the same position.
constexpr std::array COMMANDS{"find_css", "element_text", "execute_script", "click", "current_url"};

// The click handler only bumps a counter and never navigates, so element ids found once stay valid
// through all the rounds.
const char *const PAGE = "data:text/html;charset=utf-8,"
                         "<ul id='list'><li class='item'>one</li><li class='item'>two</li>"
                         "<li id='target' class='item'>target text</li></ul>"
                         "<button id='go' onclick='window.clicks=(window.clicks||0)+1'>Go</button>";

// The raw side: one easy handle, reused; the same headers our client sends; the body read into a
// string and not looked at.
class RawClient final
{
public:
    explicit RawClient(std::string session_url) : m_session_url(std::move(session_url))
    {
        m_easy = curl_easy_init();
        m_headers = curl_slist_append(m_headers, "Content-Type: application/json; charset=utf-8");
        m_headers = curl_slist_append(m_headers, "Accept: application/json");
        // A header name with nothing after the colon makes libcurl leave that header out, so no
        // POST waits for a "100 Continue" answer.
        m_headers = curl_slist_append(m_headers, "Expect:");
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        // The asterisk matches every host, so proxy settings in the environment cannot put a
        // detour into the measured times.
        curl_easy_setopt(m_easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &RawClient::collect);
        // libcurl keeps this address for the life of the handle, so the object must stay where it
        // was built; the deleted copy operations also rule out moves.
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, &m_reply);
    }
    ~RawClient()
    {
        // The handle still points at the header list, so it goes first and the list after it.
        curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_headers);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // The returned reference is to the one shared reply buffer, which the next request overwrites;
    // copy out whatever must outlive it.
    const std::string &get(const std::string &path)
    {
        m_url = m_session_url + path;
        curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
        // The handle remembers its last method, so each call sets its own; without this a get
        // after a post would go out as a POST.
        curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
        return perform();
    }
    const std::string &post(const std::string &path, const std::string &body)
    {
        m_url = m_session_url + path;
        curl_easy_setopt(m_easy, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        // libcurl stores only the pointer and does not copy the body. That is enough here because
        // the transfer ends before this method returns.
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, body.c_str());
        return perform();
    }

private:
    // libcurl may deliver one reply in several pieces, hence the append. Returning anything but
    // the full byte count would abort the transfer.
    static std::size_t collect(char *data, std::size_t size, std::size_t count, void *reply)
    {
        static_cast<std::string *>(reply)->append(data, size * count);
        return size * count;
    }
    const std::string &perform()
    {
        m_reply.clear();
        if (curl_easy_perform(m_easy) != CURLE_OK)
        {
            std::fprintf(stderr, "raw request failed\n");
            std::exit(1);
        }
        return m_reply;
    }

    std::string m_session_url;
    std::string m_url;
    std::string m_reply;
    CURL *m_easy = nullptr;
    curl_slist *m_headers = nullptr;
};

template <typename Work> double time_ms(Work &&work)
{
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}
} // namespace

int main()
{
    ChromeLaunchOptions options;
    options.arguments = {"--headless=new",
                         "--no-sandbox",
                         "--disable-gpu",
                         "--disable-dev-shm-usage",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--no-first-run",
                         "--disable-sync"};
    // The default path applies only when the variable is unset. If it is set but empty, the launch
    // options keep their own choice of browser.
    if (const auto chrome = qEnvironmentVariable("VORN_BENCH_CHROME", QStringLiteral("/usr/bin/chromium"));
        !chrome.isEmpty())
    {
        options.chrome_binary = chrome;
    }
    const auto session = launch_chrome(options);
    session->navigate(PAGE);
    const Element button = session->find_element(By::css, "#go");
    const std::string button_path = "/element/" + button.id() + "/click";

    // Both sides drive one session, so the button id found through the client also works in the
    // raw click path.
    RawClient raw(session->base_url() + "/session/" + session->session_id());
    const std::string find_body = R"({"using":"css selector","value":"#target"})";

    std::array<std::vector<double>, COMMANDS.size()> client_times;
    std::array<std::vector<double>, COMMANDS.size()> raw_times;

    // The steps depend on their order: the first fills the target that the second reads, afresh in
    // each round.
    const auto client_round = [&](bool record) {
        std::optional<Element> target;
        const std::array<std::function<void()>, COMMANDS.size()> steps{
            [&] { target = session->find_element(By::css, "#target"); },
            [&] { static_cast<void>(target->text()); },
            [&] { static_cast<void>(session->execute_script("return arguments[0] + 1;", Json::array({41}))); },
            [&] { button.click(); },
            [&] { static_cast<void>(session->current_url()); },
        };
        for (std::size_t i = 0; i < steps.size(); ++i)
        {
            const double ms = time_ms(steps[i]);
            if (record)
            {
                client_times[i].push_back(ms);
            }
        }
    };
    const auto raw_round = [&](bool record) {
        std::string target_path;
        const std::array<std::function<void()>, COMMANDS.size()> steps{
            [&] {
                const std::string &reply = raw.post("/element", find_body);
                // The element id is needed for the next request; cut it out as cheaply as possible.
                const std::size_t key = reply.find("element-6066-11e4-a52e-4f735466cecf");
                // For a reply such as {"value":{"element-…":"abc"}} the search passes the key,
                // then its colon, and lands just after the opening quote of the value; the cut
                // gives "/element/abc/text". This runs inside the timed step, so it counts towards
                // the raw side.
                const std::size_t start = reply.find('"', reply.find(':', key) + 1) + 1;
                target_path = "/element/" + reply.substr(start, reply.find('"', start) - start) + "/text";
            },
            [&] { raw.get(target_path); },
            [&] { raw.post("/execute/sync", R"({"script":"return arguments[0] + 1;","args":[41]})"); },
            [&] { raw.post(button_path, "{}"); },
            [&] { raw.get("/url"); },
        };
        for (std::size_t i = 0; i < steps.size(); ++i)
        {
            const double ms = time_ms(steps[i]);
            if (record)
            {
                raw_times[i].push_back(ms);
            }
        }
    };

    for (int round = 0; round < WARMUP_ROUNDS; ++round)
    {
        client_round(false);
        raw_round(false);
    }
    for (int round = 0; round < ROUNDS; ++round)
    {
        // Whoever goes second may find the browser in a different state, so the order alternates:
        // of 400 rounds each side opens 200.
        if (round % 2 == 0)
        {
            client_round(true);
            raw_round(true);
        }
        else
        {
            raw_round(true);
            client_round(true);
        }
    }
    // The raw client uses this session too, so it can only end after the last round.
    session->quit();

    // Overall: the geometric mean of the per-command ratios, so that one slow command (a click
    // waits for the page to settle) does not drown out the others.
    double log_ratio_sum = 0;
    for (std::size_t i = 0; i < COMMANDS.size(); ++i)
    {
        const double client_median = vorn::test::median(client_times[i]);
        const double raw_median = vorn::test::median(raw_times[i]);
        // Summing logarithms weighs a ratio and its inverse equally: 2.0 and 0.5 add up to 0,
        // which gives 1.0 overall, where a plain average would give 1.25.
        log_ratio_sum += std::log(client_median / raw_median);
        std::printf("webdriver_client_%s_median %.3f ms\n", COMMANDS[i], client_median);
        std::printf("webdriver_raw_%s_median %.3f ms\n", COMMANDS[i], raw_median);
        std::printf("webdriver_client_raw_%s_ratio %.3f x\n", COMMANDS[i], client_median / raw_median);
    }
    // Dividing by the number of commands and taking the exponential turns the sum back into a
    // ratio; above 1 the client is slower than the raw loop.
    std::printf("webdriver_client_raw_ratio %.3f x\n", std::exp(log_ratio_sum / static_cast<double>(COMMANDS.size())));
    return 0;
}
