// Saving the session from real headless Chromium: pages served on loopback fill their storage, cookies
// and public configuration, and the session files must hold what the browser holds.
#include "browser/browser_manager.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "site/session_storage.h"
#include "support/headless_browser.h"
#include "support/json_compare.h"
#include "support/local_http_server.h"
#include "support/test_support.h"

#include <QFile>
#include <QTest>

using namespace vorn;
using namespace vorn::session_storage;

namespace
{
// Payload {"type":"access"} and {"type":"refresh"}.
const char *const ACCESS = "eyJhbGciOiJIUzI1NiJ9.eyJ0eXBlIjoiYWNjZXNzIn0.c2ln";
// The two tokens differ only in their middle part, so a mix-up shows in the saved file only
// through that part.
const char *const REFRESH = "eyJhbGciOiJIUzI1NiJ9.eyJ0eXBlIjoicmVmcmVzaCJ9.c2ln";

// The inline script runs while the page loads, so everything is stored before it finishes. It
// clears both storages first because the tests share one browser and one server origin, and older
// entries would otherwise end up in the saved lists.
std::string storage_page()
{
    return std::string("<!doctype html><html><body><script>"
                       "localStorage.clear(); sessionStorage.clear();"
                       "localStorage.setItem('refresh_token', '") +
           REFRESH + "');" + "localStorage.setItem('테마', '다크');" +
           "sessionStorage.setItem('access_token', 'Bearer " + ACCESS + "');" +
           "document.cookie = 'sessionid=abc; path=/';"
           "window.__NUXT__ = {config: {public: {apiBase: '/api', 이름: '크림'}}};"
           "</script></body></html>";
}

// A page whose storage throws when touched, as a sandboxed frame's does.
const char *const HOSTILE_PAGE = "<!doctype html><html><body><script>"
                                 "Object.defineProperty(window, 'localStorage', {get: function () { throw new "
                                 "Error('denied'); }});"
                                 "</script></body></html>";

// Gives null when the file cannot be opened. The last argument of parse turns exceptions off, so
// malformed content gives a discarded value and the comparison fails instead of the test ending in
// an exception.
Json read_json(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    const QByteArray bytes = file.readAll();
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// A missing file and an empty one both give an empty array, so a test that needs a file to be
// absent has to ask for its existence.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestSessionCapture final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_session = m_browser.get_driver(); }

    void cleanupTestCase()
    {
        m_session.reset();
        m_browser.quit();
    }

    // With the folder emptied before each test, a file found later was written by that test, and a
    // missing one was really not written.
    void init() { vorn::test::wipe_data_folder(); }

    void a_site_page_is_saved_whole()
    {
        m_session->navigate(m_server.url("/storage"));
        save_session(*m_session);

        const Json record = read_json(vorn::paths::SESSION_STATE_FILE());
        // Storage is saved as a list of key and value pairs, not as an object, so the order of the
        // entries is part of the comparison.
        VORN_COMPARE_JSON_ORDERED(record["localStorage"], Json::array({Json::array({"refresh_token", REFRESH}),
                                                                       Json::array({"테마", "다크"})}));
        VORN_COMPARE_JSON_ORDERED(record["sessionStorage"],
                                  Json::array({Json::array({"access_token", std::string("Bearer ") + ACCESS})}));
        QVERIFY(record["cookies"].size() == 1);
        QVERIFY(record["cookies"][0]["name"] == "sessionid");
        // Looks at the raw bytes because parsed JSON could not show the difference: the text must
        // be stored as UTF-8 and not as escape sequences.
        QVERIFY(read_all(vorn::paths::SESSION_STATE_FILE()).contains("다크"));
        VORN_COMPARE_JSON_ORDERED(
            read_json(STORAGE_SNAPSHOT_FILE()),
            Json({{"localStorage", record["localStorage"]}, {"sessionStorage", record["sessionStorage"]}}));
        VORN_COMPARE_JSON_ORDERED(read_json(vorn::paths::WEB_CONFIG_FILE()),
                                  Json({{"apiBase", "/api"}, {"이름", "크림"}}));
        // The access token wins over the refresh token stored before it.
        QCOMPARE(read_all(TOKEN_FILE()), QByteArray("Bearer ") + ACCESS);
        QVERIFY(read_all(vorn::paths::USER_AGENT_FILE()).startsWith("Mozilla/"));
    }

    void pages_without_site_storage_save_cookies_only()
    {
        m_session->navigate(m_server.url("/storage"));
        m_session->navigate("data:text/html,<p>hello</p>");
        const CapturedStorage captured = capture_storage(*m_session);
        QVERIFY(captured.local.empty() && captured.session.empty());

        save_session(*m_session);
        const Json record = read_json(vorn::paths::SESSION_STATE_FILE());
        VORN_COMPARE_JSON_ORDERED(record["localStorage"], Json::array());
        VORN_COMPARE_JSON_ORDERED(record["sessionStorage"], Json::array());
        QVERIFY(record["cookies"].is_array());
        QVERIFY(!QFile::exists(TOKEN_FILE()));
    }

    void storage_that_throws_gives_empty_lists()
    {
        m_session->navigate(m_server.url("/hostile"));
        const CapturedStorage captured = capture_storage(*m_session);
        QVERIFY(captured.local.empty() && captured.session.empty());
    }

private:
    test::LocalHttpServer m_server{[](const test::HttpRequest &request) {
        test::HttpReply reply;
        reply.body = request.path == "/hostile" ? std::string(HOSTILE_PAGE) : storage_page();
        return reply;
    }};
    test::HeadlessBrowser m_headless;
    BrowserManager &m_browser = m_headless.manager();
    std::shared_ptr<webdriver::Session> m_session;
};

QTEST_GUILESS_MAIN(TestSessionCapture)
#include "test_session_capture.moc"
