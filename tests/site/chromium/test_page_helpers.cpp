#include "browser/browser_manager.h"
#include "browser/page_script.h"
#include "platform/config.h"
#include "site/page_helpers.h"
#include "support/headless_browser.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace vorn;
using webdriver::By;

namespace
{
// The raw string needs its own delimiter because the onclick attribute contains a closing
// parenthesis followed by a quote, which would end a plain raw string. The late element is added
// 700 ms after the script runs: late enough to be absent right after loading, early enough for the
// 5 s waits.
const char *const ELEMENTS_PAGE = R"html(<!doctype html><html><body>
<div id="hidden" style="display:none">hidden</div>
<button id="disabled" disabled>off</button>
<button id="enabled" onclick="document.body.setAttribute('data-clicked', 'yes')">on</button>
<ul><li class="item">one</li><li class="item">two</li><li class="item">three</li></ul>
<script>
setTimeout(function () {
    var late = document.createElement('div');
    late.id = 'late';
    late.textContent = 'late';
    document.body.appendChild(late);
}, 700);
</script>
</body></html>)html";

// The application root exists but gets no children, so a check that looks only for the root would
// wrongly pass here.
const char *const EMPTY_ROOT_PAGE = R"(<!doctype html><html><body><div id="__next"></div></body></html>)";

// Content is rendered, but under another id, so the default readiness check finds no root and has
// to time out.
const char *const NO_ROOT_PAGE = R"(<!doctype html><html><body><div id="app"><p>rendered</p></div></body></html>)";

// The timer callback fills the root and sets appReady together, so the same page serves the
// default readiness check and a test's own script.
const char *const LATE_RENDER_PAGE = R"(<!doctype html><html><body><div id="__next"></div>
<script>
setTimeout(function () {
    document.getElementById('__next').appendChild(document.createElement('main'));
    window.appReady = true;
}, 700);
</script>
</body></html>)";
} // namespace

class TestPageHelpers final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_pages.isValid());
        write_page("elements.html", ELEMENTS_PAGE);
        write_page("empty_root.html", EMPTY_ROOT_PAGE);
        write_page("no_root.html", NO_ROOT_PAGE);
        write_page("late_render.html", LATE_RENDER_PAGE);
        m_session = m_browser.get_driver();
    }

    void cleanupTestCase()
    {
        m_session.reset();
        m_browser.quit();
    }

    void hidden_element_is_present_but_never_visible()
    {
        open("elements.html");
        // This wait asks for presence only, so an element with display:none satisfies it.
        const webdriver::Element hidden = page::wait_for_element(*m_session, By::css, "#hidden", 1);
        QVERIFY(!hidden.is_displayed());

        QElapsedTimer waited;
        waited.start();
        // The visible variant reports a timeout as an empty result instead of raising, and the
        // elapsed time shows that it kept looking for the whole second.
        QVERIFY(!page::wait_for_element_if_visible(*m_session, By::css, "#hidden", 1));
        QVERIFY(waited.elapsed() >= 1000);
    }

    void disabled_button_is_never_clickable()
    {
        open("elements.html");
        QElapsedTimer waited;
        waited.start();
        // The button is present and displayed, so only its disabled state can keep this result
        // empty.
        QVERIFY(!page::wait_for_element_clickable(*m_session, By::css, "#disabled", 1));
        QVERIFY(waited.elapsed() >= 1000);

        const auto enabled = page::wait_for_element_clickable(*m_session, By::xpath, "//button[@id='enabled']", 1);
        QVERIFY(enabled);
        QCOMPARE(enabled->text(), std::string("on"));
    }

    void all_matches_in_page_order()
    {
        open("elements.html");
        const auto items = page::wait_for_elements(*m_session, By::class_name, "item", 1);
        std::vector<std::string> texts;
        for (const auto &item : items)
            texts.push_back(item.text());
        QCOMPARE(texts, (std::vector<std::string>{"one", "two", "three"}));
        // Three list items match; the single-element wait gives the first in page order.
        QCOMPARE(page::wait_for_element(*m_session, By::tag_name, "li", 1).text(), std::string("one"));
    }

    void no_match_raises_the_wait_timeout()
    {
        open("elements.html");
        // A plain try block is used because the caught object's error code is checked too, not
        // just its type.
        try
        {
            page::wait_for_elements(*m_session, By::css, ".missing", 1);
            QFAIL("no match must raise, never give an empty list");
        }
        catch (const page::WaitTimeoutError &error)
        {
            QCOMPARE(error.error_code(), std::string("timeout"));
        }
        // Code that handles every WebDriver failure alike also sees the wait's timeout.
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, page::wait_for_element(*m_session, By::css, ".missing", 1));
    }

    void element_that_appears_later_is_found()
    {
        open("elements.html");
        // find_elements does not wait for the element, so an empty list proves that the wait below
        // has to bridge its arrival.
        QVERIFY(m_session->find_elements(By::css, "#late").empty());
        QCOMPARE(page::wait_for_element(*m_session, By::css, "#late", 5).text(), std::string("late"));

        // Loading again removes the element found above and restarts the timer, so the visible
        // variant has to wait as well.
        open("elements.html");
        const auto visible = page::wait_for_element_if_visible(*m_session, By::css, "#late", 5);
        QVERIFY(visible);
        QCOMPARE(visible->text(), std::string("late"));
    }

    void other_webdriver_errors_end_the_wait()
    {
        open("elements.html");
        // A selector the browser refuses is a fault of the caller, not an element still to come.
        QVERIFY_THROWS_EXCEPTION(webdriver::InvalidSelectorError,
                                 page::wait_for_element(*m_session, By::css, "#[broken", 5));
        // A wait that swallowed the error would end in an empty result after 5 s, and this check
        // would fail because nothing was raised.
        QVERIFY_THROWS_EXCEPTION(webdriver::InvalidSelectorError,
                                 page::wait_for_element_if_visible(*m_session, By::css, "#[broken", 5));
        QVERIFY_THROWS_EXCEPTION(webdriver::InvalidSelectorError,
                                 page::wait_for_element_clickable(*m_session, By::xpath, "//button[", 5));
    }

    void safe_click_reports_instead_of_raising()
    {
        open("elements.html");
        // The element is kept in a variable because the last check needs a reference that outlives
        // the node it points to.
        const webdriver::Element enabled = m_session->find_element(By::css, "#enabled");
        QVERIFY(page::safe_click(enabled));
        // The attribute is set by the button's onclick handler, so it proves that the click
        // reached the page and that true was not returned for nothing.
        QCOMPARE(m_session->execute_script("return document.body.getAttribute('data-clicked');").get<std::string>(),
                 std::string("yes"));

        // Not interactable.
        QVERIFY(!page::safe_click(m_session->find_element(By::css, "#hidden")));

        // Removed from the page after it was found.
        m_session->execute_script("arguments[0].remove();", Json::array({enabled.to_json()}));
        QVERIFY(!page::safe_click(enabled));
    }

    void rendered_page_is_ready()
    {
        open("late_render.html");
        page::wait_for_csr_ready(*m_session, 5.0);
        // The wait may return only once the timer has added the main element; returning earlier
        // would give a count of 0.
        QCOMPARE(m_session->find_elements(By::css, "#__next > main").size(), std::size_t(1));
    }

    void page_that_never_renders_times_out_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("empty application root") << QStringLiteral("empty_root.html");
        QTest::newRow("no application root") << QStringLiteral("no_root.html");
    }

    void page_that_never_renders_times_out()
    {
        // The local variable page hides the namespace only for unqualified use. In
        // page::WaitTimeoutError the name before the double colon is looked up among namespaces
        // and types, so the calls below still resolve.
        QFETCH(QString, page);
        open(page.toStdString());
        QElapsedTimer waited;
        waited.start();
        QVERIFY_THROWS_EXCEPTION(page::WaitTimeoutError, page::wait_for_csr_ready(*m_session, 1.0));
        QVERIFY(waited.elapsed() >= 1000);
    }

    void failing_script_counts_as_not_ready()
    {
        open("late_render.html");
        // The script throws until appReady is set at about 700 ms and then returns a non-empty
        // text. A wait that passed on the first script error would never get that far.
        page::wait_for_csr_ready(*m_session, 5.0,
                                 "if (!window.appReady) { throw new Error('not rendered yet'); } return 'ready';");
        QCOMPARE(m_session->execute_script("return window.appReady === true;").get<bool>(), true);

        // A script that throws on every run must end as the wait's timeout, not as the script's
        // own error.
        QVERIFY_THROWS_EXCEPTION(page::WaitTimeoutError,
                                 page::wait_for_csr_ready(*m_session, 1.0, "throw new Error('never');"));
    }

    void readiness_script_results_data()
    {
        // The rule is not JavaScript's truthiness: an empty array and an empty object are true
        // there, yet count as not ready here. Zero, empty text and a missing value do not count
        // either.
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("ready");
        QTest::newRow("false") << QStringLiteral("return false;") << false;
        QTest::newRow("zero") << QStringLiteral("return 0;") << false;
        QTest::newRow("empty text") << QStringLiteral("return '';") << false;
        QTest::newRow("empty array") << QStringLiteral("return [];") << false;
        QTest::newRow("empty object") << QStringLiteral("return {};") << false;
        QTest::newRow("null") << QStringLiteral("return null;") << false;
        QTest::newRow("no return value") << QStringLiteral("document.title;") << false;
        QTest::newRow("true") << QStringLiteral("return true;") << true;
        // A fraction guards against converting the number to an integer first: 0.5 would become 0
        // and count as not ready.
        QTest::newRow("number") << QStringLiteral("return 0.5;") << true;
        // Text counts by being non-empty, whatever it says; likewise the array and object rows
        // below count although what they hold is zero or false.
        QTest::newRow("text") << QStringLiteral("return 'false';") << true;
        QTest::newRow("array") << QStringLiteral("return [0];") << true;
        QTest::newRow("object") << QStringLiteral("return {ready: false};") << true;
        QTest::newRow("element") << QStringLiteral("return document.body;") << true;
    }

    void readiness_script_results()
    {
        QFETCH(QString, script);
        QFETCH(bool, ready);
        // This page fails the default check, so a successful return can only come from the script
        // passed in.
        open("no_root.html");
        bool returned = true;
        try
        {
            // The seven rows that are not ready each use up the full timeout, so half a second
            // keeps them to about 3.5 s together.
            page::wait_for_csr_ready(*m_session, 0.5, script.toStdString());
        }
        catch (const page::WaitTimeoutError &)
        {
            // Only the wait's timeout means not ready; another exception leaves the function and
            // fails the test.
            returned = false;
        }
        QCOMPARE(returned, ready);
    }

    // A page can replace what the reading script relies on (here Array.prototype.map) and so shape its
    // answer: anything unreadable is refused as a runtime error, which the callers' error handling takes,
    // never as a JSON type error that would pass them by.
    void tampered_match_answer_is_refused_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("displayed as text") << QStringLiteral("[{element: document.body, displayed: 'yes'}]");
        QTest::newRow("enabled as a number") << QStringLiteral("[{element: document.body, enabled: 1}]");
        QTest::newRow("element not a reference") << QStringLiteral("[{element: 5, displayed: true}]");
        // One selector is asked for below, so a list of two entries cannot be matched to the
        // request.
        QTest::newRow("a list of another length") << QStringLiteral("[null, null]");
        QTest::newRow("no list") << QStringLiteral("'done'");
    }

    void tampered_match_answer_is_refused()
    {
        QFETCH(QString, answer);
        open("elements.html");
        // The replaced map function lives in the loaded document's global scope, so the open() of
        // the next row discards it.
        m_session->execute_script("var answer = " + answer.toStdString() +
                                  "; Array.prototype.map = function () { return answer; };");
        // The order of the handlers matters: std::runtime_error derives from std::exception, so
        // the wider handler must come second or it would also take the expected refusal.
        try
        {
            page::read_first_matches(*m_session, {{"body", true}});
            QFAIL("the tampered answer was taken");
        }
        catch (const std::runtime_error &)
        {}
        catch (const std::exception &error)
        {
            QFAIL(qPrintable(
                QStringLiteral("refused with an error of another kind: %1").arg(QString::fromUtf8(error.what()))));
        }
    }

private:
    // The file is closed when the local QFile is destroyed on return, so its content is written
    // out before a test navigates to it.
    void write_page(const std::string &name, const char *html)
    {
        QFile file(m_pages.filePath(QString::fromStdString(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(html);
    }

    // The path is turned into a file URL, since navigation takes a URL and not a plain path.
    void open(const std::string &name)
    {
        m_session->navigate(
            QUrl::fromLocalFile(m_pages.filePath(QString::fromStdString(name))).toString().toStdString());
    }

    QTemporaryDir m_pages;
    test::HeadlessBrowser m_headless;
    BrowserManager &m_browser = m_headless.manager();
    std::shared_ptr<webdriver::Session> m_session;
};

QTEST_GUILESS_MAIN(TestPageHelpers)
#include "test_page_helpers.moc"
