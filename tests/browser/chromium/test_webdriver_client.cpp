/*
 * Checks the WebDriver client against a real headless Chrome and against a small loopback server
 * that plays a driver with scripted replies. One Chrome session is shared by the tests that only
 * use pages, and the fixture page is loaded afresh before each of them. Tests that kill a driver
 * or browser, block a quit or crash a tab launch a session of their own, so the shared one
 * outlives them. Tests on reply parsing and transport build a Session directly on the loopback
 * server's address, where the session id in the path selects the reply.
 */
#include "browser/chromedriver_service.h"
#include "browser/webdriver_client.h"
#include "support/json_compare.h"
#include "support/local_http_server.h"
#include "support/process_tree.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace vorn;
using namespace vorn::webdriver;

namespace
{
// Several tests count on this layout: Go is the first button, exactly two elements have the class
// item, and no paragraph lies inside #box. The class 2col:wide starts with a digit and holds a
// colon, so it cannot be written into a CSS selector unescaped. The Korean text shows whether
// UTF-8 survives the trip.
const char *const FIXTURE_PAGE = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Fixture 제목</title></head><body>
<div id="list">
  <p class="item first">하나</p>
  <p class="item">둘</p>
  <span class="2col:wide">escaped class</span>
</div>
<div id="box"><a id="inner" href="#x" data-kind="link">inner link</a></div>
<input id="name" type="text" value="initial">
<input id="agree" type="checkbox" checked>
<button id="go" onclick="window.clicks = (window.clicks || 0) + 1">Go</button>
<button id="off" disabled>Off</button>
<p id="hidden" style="display:none">hidden text</p>
<script>
  document.getElementById('name').addEventListener('input', e => { window.lastInput = e.target.value; });
</script>
</body></html>
)";

// Buttons in the places where a press may be refused or land elsewhere. Every click that reaches the
// page is noted with its target, and whether the browser made it (a script's click would not be).
const char *const PRESS_PAGE = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<button id="plain">Plain</button>
<button id="wrapped"><span id="inside">안쪽</span></button>
<div style="position:relative"><button id="covered">Covered</button>
  <div id="cover" style="position:absolute;left:0;top:0;width:300px;height:60px"></div></div>
<div style="position:relative"><div id="base" style="width:300px;height:60px"></div>
  <button id="passthrough" style="position:absolute;left:0;top:0;pointer-events:none">Through</button></div>
<div style="height:60px;overflow:auto"><div style="height:100px"></div><button id="in_box">In the box</button></div>
<p id="hidden" style="display:none">hidden</p>
<div style="height:3000px"></div>
<button id="under_bar">Under the bar</button>
<div style="height:3000px"></div>
<button id="far" style="margin-left:400px">Far</button>
<div style="height:3000px"></div>
<div id="bar" style="position:fixed;left:0;bottom:0;width:300px;height:80px"></div>
<script>
  window.presses = [];
  document.addEventListener('click', e => presses.push((e.target.id || e.target.tagName) + (e.isTrusted ? '' : ' untrusted')), true);
</script>
</body></html>
)";

ChromeLaunchOptions headless_options() { return vorn::test::headless_launch_options(); }

// chromedriver processes started (through any number of steps) by this test process.
std::set<pid_t> our_chromedrivers()
{
    // A set lets callers compare the drivers before and after a launch without regard to the order
    // in which processes are listed.
    const std::vector<pid_t> pids = vorn::test::pids_named(vorn::test::descendants(), "chromedriver");
    return {pids.begin(), pids.end()};
}

// Turns a caught error into the name used in the data tables. The casts run from top to bottom and
// the first match wins, so a class derived from another one listed here would have to come before
// it. Errors of a class not listed give "other".
QString kind_of(const WebDriverError &error)
{
#define VORN_KIND(Name)                                                                                                \
    if (dynamic_cast<const Name *>(&error) != nullptr)                                                                 \
        return QStringLiteral(#Name);
    VORN_KIND(NoSuchElementError)
    VORN_KIND(NoSuchWindowError)
    VORN_KIND(TimeoutError)
    VORN_KIND(InvalidSessionIdError)
    VORN_KIND(UnknownError)
    VORN_KIND(ConnectionError)
    VORN_KIND(ProtocolError)
#undef VORN_KIND
    return QStringLiteral("other");
}

// A small HTTP server on loopback: a page that sets a cookie, a page that never finishes loading,
// and scripted replies that stand in for a misbehaving driver.
class LocalServer final
{
public:
    LocalServer() : m_http([this](const vorn::test::HttpRequest &request) { return handle(request); }) {}

    std::string url(const std::string &path) const { return m_http.url(path); }
    // Scripts the answer to non-POST requests for one session id; a second call with the same id
    // replaces the first. It has to be called before the client sends its request, since an id
    // without a script gets the default reply.
    void set_reply(const std::string &session, int status, const std::string &body)
    {
        const std::lock_guard lock(m_mutex);
        m_replies[session] = {status, body};
    }
    int hang_requests() const { return m_hang_requests.load(); }
    // Both strings are copied under one lock, so the content type and the body belong to the same
    // request.
    std::pair<std::string, std::string> last_post() const
    {
        const std::lock_guard lock(m_mutex);
        return {m_last_content_type, m_last_body};
    }

private:
    // Chooses the reply by path: "/" and "/hang" are pages for Chrome, "/session/..." imitates a
    // driver, and anything else is a 404. The lock is taken only for the driver part, because the
    // page paths touch nothing but the atomic counter.
    vorn::test::HttpReply handle(const vorn::test::HttpRequest &request)
    {
        vorn::test::HttpReply reply;
        if (request.path == "/")
        {
            // HttpOnly hides the cookie from page scripts, so reading it back with that flag shows
            // that the cookies come from the driver and not from document.cookie.
            reply.extra_headers.push_back("Set-Cookie: served=1; Path=/; HttpOnly");
            reply.body = "<html><body><p id='p'>served</p></body></html>";
            return reply;
        }
        if (request.path == "/hang")
        {
            // Counted before the reply is held, so a test that sees the number rise knows that the
            // browser's request has arrived and its page load is under way.
            ++m_hang_requests;
            reply.hold = true;
            return reply;
        }
        // "/session/{id}/url" and "/session/{id}/execute/sync"
        const std::string prefix = "/session/";
        // Searching backwards from position 0 can match only at the start, which makes this a
        // "starts with" test.
        if (request.path.rfind(prefix, 0) != 0)
        {
            reply.status = 404;
            return reply;
        }
        // For "/session/slow/url" the prefix is 9 characters long and the next slash is at 13, so
        // the id is the 4 characters "slow". Without a second slash the count becomes huge and
        // substr stops at the end of the path.
        const std::size_t slash = request.path.find('/', prefix.size());
        const std::string session = request.path.substr(prefix.size(), slash - prefix.size());
        reply.content_type = "application/json";
        const std::lock_guard lock(m_mutex);
        if (request.method == "POST")
        {
            m_last_body = request.body;
            const auto type = request.headers.find("content-type");
            m_last_content_type = type == request.headers.end() ? std::string() : type->second;
            // Every POST gets this fixed value whatever the script says. Tests that post look at
            // what was recorded, not at a computed result.
            reply.body = "{\"value\": 7}";
            return reply;
        }
        // The id "slow" is reserved for the timeout test: its reply is held back so that the
        // client's own limit has to end the call.
        reply.hold = session == "slow";
        const auto scripted = m_replies.find(session);
        if (scripted != m_replies.end())
        {
            reply.status = scripted->second.first;
            reply.body = scripted->second.second;
        }
        return reply;
    }

    std::atomic<int> m_hang_requests{0};
    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<int, std::string>> m_replies;
    std::string m_last_body;
    std::string m_last_content_type;
    // Declared last because its handler uses the members above through the captured this: they
    // exist before the server is constructed, and the server is destroyed before they are.
    vorn::test::LocalHttpServer m_http;
};
} // namespace

// Qt Test runs the private slots in order: initTestCase once, init before each test function and
// each of its data rows, cleanupTestCase at the end. A slot whose name ends in _data fills the
// table for the slot of the same name.
class TestWebDriverClient final : public QObject
{
    Q_OBJECT

private:
    // Holds the HTML files behind the two page URLs and removes them when the test object is
    // destroyed, so it has to last as long as the pages are loaded.
    QTemporaryDir m_dir;
    std::string m_page_url;
    std::string m_press_page_url;
    std::unique_ptr<LocalServer> m_server;
    // Shared by most tests, so a test that changes its timeouts or its current window has to put
    // them back.
    std::shared_ptr<Session> m_session;

    Element find(const char *css) { return m_session->find_element(By::css, css); }

private slots:
    // A failed QVERIFY here returns at once and Qt Test skips the tests, which can leave the
    // session and the server unset when cleanup runs.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile page(m_dir.filePath(QStringLiteral("page.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write(FIXTURE_PAGE);
        // Closing flushes the buffered text to disk; Chrome reads the file in another process and
        // could otherwise find it incomplete.
        page.close();
        m_page_url = QUrl::fromLocalFile(page.fileName()).toString().toStdString();
        QFile press_page(m_dir.filePath(QStringLiteral("press.html")));
        QVERIFY(press_page.open(QIODevice::WriteOnly));
        press_page.write(PRESS_PAGE);
        press_page.close();
        m_press_page_url = QUrl::fromLocalFile(press_page.fileName()).toString().toStdString();
        m_server = std::make_unique<LocalServer>();
        m_session = launch_chrome(headless_options());
    }

    // Loading the page again drops whatever the previous test did to it: typed text, removed
    // elements, window.clicks and window.lastInput.
    void init() { m_session->navigate(m_page_url); }

    void cleanupTestCase()
    {
        // The session is null when setup failed before or during the launch. Otherwise the browser
        // quits before the server it may still be connected to goes away.
        if (m_session)
        {
            m_session->quit();
        }
        m_server.reset();
    }

    void navigates_and_reads_the_page()
    {
        QCOMPARE(m_session->current_url(), m_page_url);
        QCOMPARE(QString::fromStdString(m_session->title()), QStringLiteral("Fixture 제목"));
        QVERIFY(m_session->page_source().find("escaped class") != std::string::npos);
        m_session->navigate("data:text/html;charset=utf-8,<p>other</p>");
        // The paragraph is read only after the reload, so this also shows that refresh keeps the
        // current address and does not go back to the fixture page.
        m_session->refresh();
        QCOMPARE(m_session->find_element(By::tag_name, "p").text(), std::string("other"));
    }

    void finds_by_every_strategy_data()
    {
        // The strategy travels as an int and is cast back in the test, so By does not have to be
        // known to Qt's meta-type system.
        QTest::addColumn<int>("by");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("text");
        QTest::newRow("css") << int(By::css) << QStringLiteral("#list p.first") << QStringLiteral("하나");
        QTest::newRow("xpath") << int(By::xpath) << QStringLiteral("//div[@id='box']/a")
                               << QStringLiteral("inner link");
        // Two buttons match; the expected text "Go" pins down that the first in document order is
        // returned.
        QTest::newRow("tag name") << int(By::tag_name) << QStringLiteral("button") << QStringLiteral("Go");
        QTest::newRow("class name") << int(By::class_name) << QStringLiteral("first") << QStringLiteral("하나");
        QTest::newRow("class name needing escapes")
            << int(By::class_name) << QStringLiteral("2col:wide") << QStringLiteral("escaped class");
    }

    void finds_by_every_strategy()
    {
        QFETCH(int, by);
        QFETCH(QString, selector);
        QFETCH(QString, text);
        const Element element = m_session->find_element(static_cast<By>(by), selector.toStdString());
        QCOMPARE(QString::fromStdString(element.text()), text);
    }

    void finds_below_an_element()
    {
        const Element box = find("#box");
        QCOMPARE(box.find_element(By::tag_name, "a").text(), std::string("inner link"));
        // The page does have paragraphs, but none below #box, so an empty result proves that the
        // search is confined to the element. A search for many gives an empty list when nothing
        // matches, while a search for one throws, as the last check of this test shows.
        QVERIFY(box.find_elements(By::tag_name, "p").empty());
        QCOMPARE(find("#list").find_elements(By::class_name, "item").size(), std::size_t(2));
        QVERIFY(m_session->find_elements(By::css, ".nothing-here").empty());
        QVERIFY_THROWS_EXCEPTION(NoSuchElementError, box.find_element(By::css, "p"));
    }

    void reads_element_state()
    {
        const Element link = find("#inner");
        QCOMPARE(link.attribute("data-kind"), std::optional<std::string>("link"));
        // An absent attribute gives an empty optional, which differs from an attribute that is
        // present with an empty value.
        QCOMPARE(link.attribute("data-missing"), std::optional<std::string>());
        QCOMPARE(link.tag_name(), std::string("a"));
        VORN_COMPARE_JSON_ORDERED(find("#name").property("value"), Json("initial"));
        // A property keeps its JavaScript type, so this is the boolean true and not a string.
        VORN_COMPARE_JSON_ORDERED(find("#agree").property("checked"), Json(true));
        QVERIFY(find("#agree").is_selected());
        QVERIFY(find("#go").is_displayed());
        QVERIFY(!find("#hidden").is_displayed());
        QVERIFY(find("#go").is_enabled());
        QVERIFY(!find("#off").is_enabled());
        // The paragraph does contain text, but only rendered text is returned, and a hidden
        // element renders none.
        QCOMPARE(find("#hidden").text(), std::string());
    }

    void types_and_clicks()
    {
        // Quotes, a backslash and non-ASCII letters would come out changed if the text were
        // escaped wrongly on its way to the browser.
        const std::string typed = "비밀 pass\"word'\\";
        const Element name = find("#name");
        name.clear();
        VORN_COMPARE_JSON_ORDERED(name.property("value"), Json(""));
        name.send_keys(typed);
        VORN_COMPARE_JSON_ORDERED(name.property("value"), Json(typed));
        // The page's input listener sets this, so it shows that typing raised real input events
        // and did not merely assign the value.
        VORN_COMPARE_JSON_ORDERED(m_session->execute_script("return window.lastInput;"), Json(typed));
        const Element go = find("#go");
        go.click();
        go.click();
        VORN_COMPARE_JSON_ORDERED(m_session->execute_script("return window.clicks;"), Json(2));
    }

    // The pointer press must give what Element Click gives, on every case: the same refusal, or the
    // same trusted click on the same target.
    void pointer_click_presses_as_element_click_does_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("presses");
        // In each row, outcome is "pressed" or the name of the error expected, and presses is the
        // list of click targets the page should have noted, empty when the press is refused.
        QTest::newRow("in view") << QStringLiteral("#plain") << false << QStringLiteral("pressed")
                                 << QStringLiteral("plain");
        // The middle of the button is covered by its own span, so the click's target is the span.
        // A descendant under the pointer counts as the element itself and is no interception.
        QTest::newRow("text inside the button")
            << QStringLiteral("#wrapped") << false << QStringLiteral("pressed") << QStringLiteral("inside");
        QTest::newRow("far below the view")
            << QStringLiteral("#far") << false << QStringLiteral("pressed") << QStringLiteral("far");
        // Scrolling brings the button only just into view at the bottom edge, where the fixed bar
        // lies over it. The button in the row above escapes this because its 400px margin puts it
        // to the right of the 300px bar.
        QTest::newRow("scrolled in under a fixed bar")
            << QStringLiteral("#under_bar") << false << QStringLiteral("ElementClickInterceptedError")
            << QStringLiteral("");
        QTest::newRow("covered by another element")
            << QStringLiteral("#covered") << false << QStringLiteral("ElementClickInterceptedError")
            << QStringLiteral("");
        // With pointer-events set to none, the element found at the press point is #base. That is
        // a sibling and not a descendant of the button, so the press is refused although the
        // button is visible.
        QTest::newRow("lets clicks through") << QStringLiteral("#passthrough") << false
                                             << QStringLiteral("ElementClickInterceptedError") << QStringLiteral("");
        QTest::newRow("below the fold of a scrolled box")
            << QStringLiteral("#in_box") << false << QStringLiteral("pressed") << QStringLiteral("in_box");
        QTest::newRow("not displayed") << QStringLiteral("#hidden") << false
                                       << QStringLiteral("ElementNotInteractableError") << QStringLiteral("");
        QTest::newRow("removed from the page")
            << QStringLiteral("#plain") << true << QStringLiteral("StaleElementReferenceError") << QStringLiteral("");
    }

    void pointer_click_presses_as_element_click_does()
    {
        QFETCH(QString, target);
        QFETCH(bool, removed);
        QFETCH(QString, outcome);
        QFETCH(QString, presses);
        // Runs one press on a freshly loaded page and returns "result / targets". Loading again
        // for each call resets the scroll position and empties window.presses, so the second way
        // of clicking inherits nothing from the first. An error other than the three caught here
        // leaves the lambda and fails the test.
        const auto press = [&](bool by_pointer) -> QString {
            m_session->navigate(m_press_page_url);
            const Element element = find(target.toUtf8().constData());
            // Removed only after it was found, so the reference is valid but its node is no longer
            // in the document.
            if (removed)
                m_session->execute_script("arguments[0].remove();", Json::array({element.to_json()}));
            QString result = QStringLiteral("pressed");
            try
            {
                by_pointer ? element.pointer_click() : element.click();
            }
            catch (const ElementClickInterceptedError &)
            {
                result = QStringLiteral("ElementClickInterceptedError");
            }
            catch (const ElementNotInteractableError &)
            {
                result = QStringLiteral("ElementNotInteractableError");
            }
            catch (const StaleElementReferenceError &)
            {
                result = QStringLiteral("StaleElementReferenceError");
            }
            // Read after a refusal as well: a click that both raised an error and reached the page
            // would show up here. A click made by script would carry the suffix " untrusted" and
            // fail the comparison.
            const Json seen = m_session->execute_script("return window.presses.join(',');");
            return result + QStringLiteral(" / ") + QString::fromStdString(seen.get<std::string>());
        };
        // For the first row this gives "pressed / plain"; for the covered button it gives
        // "ElementClickInterceptedError / " with nothing after the slash.
        const QString expected = outcome + QStringLiteral(" / ") + presses;
        QCOMPARE(press(false), expected);
        QCOMPARE(press(true), expected);
    }

    void script_arguments_arrive_unchanged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << QStringLiteral("it's \"quoted\" `tick`");
        QTest::newRow("newlines") << QStringLiteral("a\nb\r\nc\t");
        QTest::newRow("korean") << QStringLiteral("보관판매 신청 완료");
        // The page must receive a backslash, a u and four digits here, not the letter A that a
        // second round of unescaping would make of them.
        QTest::newRow("backslashes") << QStringLiteral("C:\\path\\n\\u0041");
        QTest::newRow("script end") << QStringLiteral("</script><script>window.bad=1</script>");
        QTest::newRow("code") << QStringLiteral("'); window.bad = 1; ('");
        QTest::newRow("emoji") << QStringLiteral("👟 size 270");
    }

    void script_arguments_arrive_unchanged()
    {
        QFETCH(QString, text);
        const std::string value = text.toStdString();
        VORN_COMPARE_JSON_ORDERED(m_session->execute_script("return arguments[0];", Json::array({value})), Json(value));
        // Two of the rows hold code that would set window.bad if the text were ever run as script
        // instead of being passed as a value.
        VORN_COMPARE_JSON_ORDERED(m_session->execute_script("return typeof window.bad;"), Json("undefined"));
    }

    void scripts_take_and_return_elements_and_values()
    {
        const Element link = find("#inner");
        // The element arrives as a live DOM node, so its id can be read, and 5 arrives as a number
        // that JavaScript appends to it: "inner" + 5 gives "inner5".
        VORN_COMPARE_JSON_ORDERED(
            m_session->execute_script("return arguments[0].id + arguments[1];", Json::array({link.to_json(), 5})),
            Json("inner5"));
        const Element go =
            element_from_json(m_session, m_session->execute_script("return document.getElementById('go');"));
        QCOMPARE(go.text(), std::string("Go"));
        VORN_COMPARE_JSON_ORDERED(m_session->execute_script("return {a: 1, b: [true, null, 'x']};"),
                                  Json::parse("{\"a\": 1, \"b\": [true, null, \"x\"]}"));
        // A script without a return statement yields null, which a default-constructed Json
        // equals.
        VORN_COMPARE_JSON_ORDERED(m_session->execute_script("document.title = 'changed';"), Json());
    }

    void failing_script_is_a_javascript_error()
    {
        try
        {
            m_session->execute_script("throw new Error('boom from page');");
            QFAIL("no error");
        }
        catch (const JavascriptError &error)
        {
            QVERIFY(std::string(error.what()).find("boom from page") != std::string::npos);
        }
    }

    void opens_switches_and_closes_tabs()
    {
        const std::string original = m_session->current_window_handle();
        const std::vector<std::string> before = m_session->window_handles();
        const std::string tab = m_session->new_window();
        // Opening a tab does not make it current; commands keep going to the original window until
        // switch_to_window is called.
        QCOMPARE(m_session->current_window_handle(), original);
        QCOMPARE(m_session->window_handles().size(), before.size() + 1);
        m_session->switch_to_window(tab);
        m_session->navigate("data:text/html,<p>tab</p>");
        QCOMPARE(m_session->find_element(By::tag_name, "p").text(), std::string("tab"));
        const std::vector<std::string> left = m_session->close_window();
        // Closing returns the handles that remain, here exactly those from before the tab was
        // opened.
        QCOMPARE(left, before);
        // After the current window is closed no other takes its place, so commands fail until a
        // switch. The switch back below also leaves the shared session usable for the next test.
        QVERIFY_THROWS_EXCEPTION(NoSuchWindowError, m_session->current_url());
        QVERIFY_THROWS_EXCEPTION(NoSuchWindowError, m_session->switch_to_window(tab));
        m_session->switch_to_window(original);
        QCOMPARE(m_session->current_url(), m_page_url);
    }

    void reads_adds_and_deletes_cookies()
    {
        m_session->navigate(m_server->url("/"));
        const auto served = m_session->get_cookies();
        QCOMPARE(served.size(), std::size_t(1));
        QCOMPARE(served[0].name, std::string("served"));
        QVERIFY(served[0].http_only);

        Cookie cookie;
        cookie.name = "token";
        cookie.value = "abc.123-xyz";
        // Within Chrome's 400-day cap on cookie lifetimes.
        cookie.expiry = QDateTime::currentSecsSinceEpoch() + 86400;
        cookie.same_site = "Lax";
        m_session->add_cookie(cookie);
        const auto cookies = m_session->get_cookies();
        const auto token =
            std::find_if(cookies.begin(), cookies.end(), [](const Cookie &c) { return c.name == "token"; });
        QVERIFY(token != cookies.end());
        QCOMPARE(token->value, cookie.value);
        // The cookie was added without a domain, so it takes the host of the current page. That is
        // why the test has to load a page from the server first.
        QCOMPARE(token->domain, std::string("127.0.0.1"));
        QCOMPARE(token->expiry, cookie.expiry);
        QCOMPARE(token->same_site, cookie.same_site);

        m_session->delete_all_cookies();
        QVERIFY(m_session->get_cookies().empty());
    }

    void page_errors_have_their_kinds()
    {
        QVERIFY_THROWS_EXCEPTION(NoSuchElementError, find("#missing"));
        QVERIFY_THROWS_EXCEPTION(InvalidSelectorError, m_session->find_element(By::xpath, "//["));
        QVERIFY_THROWS_EXCEPTION(ElementNotInteractableError, find("#hidden").click());

        const Element go = find("#go");
        // The handle in go stays the same while its node leaves the document, which is what makes
        // both later calls stale.
        m_session->execute_script("arguments[0].remove();", Json::array({go.to_json()}));
        QVERIFY_THROWS_EXCEPTION(StaleElementReferenceError, go.text());
        QVERIFY_THROWS_EXCEPTION(StaleElementReferenceError, go.click());
    }

    void page_that_never_loads_times_out()
    {
        m_session->set_page_load_timeout(std::chrono::milliseconds(1500));
        QVERIFY_THROWS_EXCEPTION(TimeoutError, m_session->navigate(m_server->url("/hang")));
        // The timeout belongs to the shared session; left at 1.5 seconds it would apply to the
        // page loads of every later test. The navigation that follows shows that the session still
        // works after a timeout.
        m_session->set_page_load_timeout(std::chrono::seconds(30));
        m_session->navigate(m_page_url);
        QCOMPARE(m_session->current_url(), m_page_url);
    }

    void threads_share_one_session()
    {
        std::vector<std::thread> threads;
        std::mutex mutex;
        QStringList failures;
        for (int t = 0; t < 4; ++t)
        {
            // t is captured by value because the loop changes it while threads are running. The
            // rest is captured by reference, which holds because all threads are joined before the
            // function ends.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i)
                {
                    // Each input is unique across threads, since i stays below 1000: thread 2 at
                    // step 7 sends 2007 and must get 4014. A reply handed to the wrong thread
                    // would therefore be noticed.
                    const int input = t * 1000 + i;
                    try
                    {
                        const Json result = m_session->execute_script("return arguments[0] * 2;", Json::array({input}));
                        if (result != Json(input * 2))
                        {
                            const std::lock_guard lock(mutex);
                            failures
                                << QStringLiteral("%1 gave %2").arg(input).arg(QString::fromStdString(result.dump()));
                        }
                    }
                    catch (const std::exception &error)
                    {
                        // Caught and noted here because an exception that leaves a thread's
                        // function ends the whole process. The mutex is needed because QStringList
                        // does not allow concurrent writes.
                        const std::lock_guard lock(mutex);
                        failures << QString::fromUtf8(error.what());
                    }
                }
            });
        }
        for (std::thread &thread : threads)
        {
            thread.join();
        }
        QCOMPARE(failures, QStringList());
    }

    void replies_are_judged_by_their_error_string_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("kind");
        // The error string in the body decides the class, not the HTTP status; the status matters
        // only when a failure carries no error string. An empty kind means that the call has to
        // succeed.
        QTest::newRow("error with status 200")
            << 200 << QStringLiteral("{\"value\":{\"error\":\"no such element\",\"message\":\"m\"}}")
            << QStringLiteral("NoSuchElementError");
        QTest::newRow("error string over status")
            << 404 << QStringLiteral("{\"value\":{\"error\":\"no such window\",\"message\":\"m\"}}")
            << QStringLiteral("NoSuchWindowError");
        QTest::newRow("failure status without error")
            << 500 << QStringLiteral("{\"value\":null}") << QStringLiteral("UnknownError");
        QTest::newRow("not JSON") << 200 << QStringLiteral("<html>proxy page</html>")
                                  << QStringLiteral("ProtocolError");
        QTest::newRow("truncated JSON") << 200 << QStringLiteral("{\"value\": \"abc")
                                        << QStringLiteral("ProtocolError");
        QTest::newRow("no value") << 200 << QStringLiteral("{\"status\": 0}") << QStringLiteral("ProtocolError");
        QTest::newRow("empty body") << 200 << QString() << QStringLiteral("ProtocolError");
        QTest::newRow("fine") << 200 << QStringLiteral("{\"value\":\"http://x/\"}") << QString();
    }

    void replies_are_judged_by_their_error_string()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, kind);
        // Gives the rows ids of their own from the code of the tag's first letter and the body's
        // length: "fine" starts with 102 and has a 21-character body, so its id is "s10221".
        const std::string session_id = "s" + std::to_string(QTest::currentDataTag()[0]) + std::to_string(body.size());
        m_server->set_reply(session_id, status, body.toStdString());
        // No browser is involved: the session is built on the loopback server's address with a
        // made-up id, so the scripted reply is all it sees.
        auto session = std::make_shared<Session>(m_server->url(""), session_id);
        try
        {
            QCOMPARE(session->current_url(), std::string("http://x/"));
            // Reached only when the call returned normally, which is right only for a row that
            // names no error. In the other rows the call throws and the handler compares the
            // class.
            QVERIFY(kind.isEmpty());
        }
        catch (const WebDriverError &error)
        {
            QCOMPARE(kind_of(error), kind);
        }
    }

    void transport_failures_are_connection_errors()
    {
        RequestLimits limits;
        // Keeps the wait for the held reply to half a second, so the client's own limit ends the
        // call.
        limits.command = std::chrono::milliseconds(500);
        auto slow = std::make_shared<Session>(m_server->url(""), "slow", limits);
        QVERIFY_THROWS_EXCEPTION(ConnectionError, slow->current_url());

        // A port nobody listens on: one a server had and gave up.
        int unused = 0;
        {
            // The inner scope destroys the server before its port is used, so a connection to that
            // port is refused at once instead of timing out.
            const vorn::test::LocalHttpServer gone(
                [](const vorn::test::HttpRequest &) { return vorn::test::HttpReply(); });
            unused = gone.port();
        }
        auto refused = std::make_shared<Session>("http://127.0.0.1:" + std::to_string(unused), "x");
        QVERIFY_THROWS_EXCEPTION(ConnectionError, refused->current_url());
    }

    void scripts_carry_data_only_in_arguments()
    {
        auto session = std::make_shared<Session>(m_server->url(""), "recorder");
        VORN_COMPARE_JSON_ORDERED(session->execute_script("return arguments[0];", Json::array({"data 자료"})), Json(7));
        const auto [content_type, body] = m_server->last_post();
        QCOMPARE(content_type, std::string("application/json; charset=utf-8"));
        const Json sent = Json::parse(body);
        // The script text is sent exactly as given and the value appears only in args, so data is
        // never pasted into code.
        VORN_COMPARE_JSON_ORDERED(sent["script"], Json("return arguments[0];"));
        VORN_COMPARE_JSON_ORDERED(sent["args"], Json::array({"data 자료"}));
    }

    void dead_driver_fails_fast_and_quit_still_cleans_up()
    {
        // The shared session's driver is already running, so the new one is found as the
        // difference between this set and a later one.
        const std::set<pid_t> before = our_chromedrivers();
        auto session = launch_chrome(headless_options());
        std::set<pid_t> started;
        for (const pid_t pid : our_chromedrivers())
        {
            if (before.count(pid) == 0)
            {
                started.insert(pid);
            }
        }
        QCOMPARE(started.size(), std::size_t(1));
        session->navigate(m_page_url);
        QVERIFY(::kill(*started.begin(), SIGKILL) == 0);
        try
        {
            session->current_url();
            QFAIL("no error from a dead driver");
        }
        catch (const ConnectionError &error)
        {
            // A connection error alone does not say that the browser is lost; callers ask
            // is_browser_gone, which has to recognise a killed driver.
            QVERIFY(is_browser_gone(error));
        }
        // The first quit reports that the driver could not be reached but still marks the session
        // as quit. From then on commands fail with InvalidSessionIdError instead of trying the
        // connection, and a second quit does nothing and throws nothing.
        QVERIFY_THROWS_EXCEPTION(ConnectionError, session->quit());
        QVERIFY(session->is_quit());
        QVERIFY_THROWS_EXCEPTION(InvalidSessionIdError, session->current_url());
        session->quit();
        QCOMPARE(our_chromedrivers(), before);
    }

    void dead_browser_is_reported_as_gone()
    {
        auto session = launch_chrome(headless_options());
        session->navigate(m_page_url);
        // chromedriver reports the browser's process id under this key. If it is missing, the
        // default null fails the integer check below, and no signal is sent to a wrong process.
        const Json browser_pid = session->capabilities().value("goog:processID", Json());
        QVERIFY(browser_pid.is_number_integer());
        QVERIFY(::kill(browser_pid.get<pid_t>(), SIGKILL) == 0);
        try
        {
            session->current_url();
            QFAIL("no error from a dead browser");
        }
        catch (const WebDriverError &error)
        {
            QVERIFY2(is_browser_gone(error), error.what());
        }
        // Whether the driver answers the deletion with an error once its browser is dead is left
        // open; what counts is that the session ends up as quit.
        try
        {
            session->quit();
        }
        catch (const WebDriverError &)
        {}
        QVERIFY(session->is_quit());
    }

    void quit_releases_a_call_blocked_in_another_thread()
    {
        ChromeLaunchOptions options = headless_options();
        // The quit request waits behind the blocked page load, so a short limit keeps the test
        // from waiting long for it.
        options.limits.quit = std::chrono::seconds(1);
        auto session = launch_chrome(options);
        // The counter runs through the whole test program and an earlier test also loads /hang, so
        // only a rise above this value shows that the new request has arrived.
        const int hangs_before = m_server->hang_requests();
        std::string outcome;
        std::thread loader([&] {
            try
            {
                session->navigate(m_server->url("/hang"));
                outcome = "loaded";
            }
            catch (const WebDriverError &error)
            {
                outcome = error.error_code();
            }
        });
        // Quitting before the page load has begun would leave no blocked call to release, so the
        // test waits up to 10 seconds for the server to see the request.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->hang_requests() > hangs_before, 10000);
        try
        {
            session->quit();
        }
        catch (const ConnectionError &)
        {
            // The deletion waited behind the page load; the driver was stopped all the same.
        }
        // Joining comes before reading outcome, which the loader thread writes without a lock.
        loader.join();
        QCOMPARE(outcome, std::string("connection"));
        QVERIFY(session->is_quit());
    }

    void crashed_tab_reports_an_error()
    {
        auto session = launch_chrome(headless_options());
        // Chrome ends the tab's renderer process on this address, so the navigation fails. Only
        // the base class is expected because the exact kind of error is not fixed here.
        QVERIFY_THROWS_EXCEPTION(WebDriverError, session->navigate("chrome://crash"));
        try
        {
            session->quit();
        }
        catch (const WebDriverError &)
        {
            // A crashed tab may have taken the session with it; the driver is stopped all the same.
        }
        QVERIFY(session->is_quit());
    }
};

// Runs the tests under a QCoreApplication, with no display needed for Qt itself. The moc output
// has to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestWebDriverClient)
#include "test_webdriver_client.moc"
