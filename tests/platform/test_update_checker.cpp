/*
 * Tests the update checker from version comparison through the HTTPS fetch to the once-per-version
 * opening of the update page. One local HTTPS server, filled with routes before it starts, serves
 * the whole class; each route plays one kind of good, odd or hostile answer. Tests build a checker
 * from trusting_test_ca, which trusts that server and replaces the browser with a stub, and then
 * look at the returned version, the captured log and the state file. The log capture is shared by
 * the tests and emptied before each one, so counted lines belong to the current row.
 */
#include "platform/app_paths.h"
#include "platform/logger.h"
#include "platform/pep440.h"
#include "platform/update_checker.h"
#include "platform/versioning.h"
#include "support/https_server.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using vorn::test::HttpsServer;
namespace uc = vorn::update_checker;

namespace
{
// A missing file reads as empty bytes, which differ from the JSON the tests expect, so no separate
// existence check is needed.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file closes when the function returns, which flushes the bytes, so a checker may read the
// path straight afterwards.
void write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestUpdateChecker final : public QObject
{
    Q_OBJECT

    HttpsServer m_server;
    // Filled by the JSON routes and the trickle route with the header of the latest request.
    // Redirect routes do not touch it, so after a redirect it shows what the final document's
    // request sent.
    std::string m_user_agent;
    std::shared_ptr<vorn::test::LogCapture> m_log =
        vorn::test::LogCapture::attach("vorn.infrastructure.update_checker");

    // Base settings that tests adjust before building a checker. The one-second limit is tied to
    // the delays in the /trickle and /silent routes, so changing one means changing the others.
    // With an empty state_file the checker uses the file in the data folder, and the stub reports
    // success without opening a page.
    uc::UpdateCheckerSettings trusting_test_ca(const QString &state_file = {}) const
    {
        uc::UpdateCheckerSettings settings;
        settings.ca_bundle = HttpsServer::test_ca_bundle();
        settings.timeout = 1s;
        settings.state_file = state_file;
        settings.open_page = [](const QUrl &) { return true; };
        return settings;
    }

    QString url(const char *path) const { return QString::fromStdString(m_server.origin() + path); }

private slots:
    void initTestCase()
    {
        // Most failures are logged at debug level, so a higher threshold would hide the lines that
        // the failure tests count.
        vorn::set_log_level("DEBUG");
        // Builds a route handler with a fixed answer. Body and status are captured by value
        // because the handler runs long after this call's arguments are gone.
        auto json = [this](const std::string &body, int status = 200) {
            return [this, body, status](const httplib::Request &req, httplib::Response &res) {
                m_user_agent = req.get_header_value("User-Agent");
                res.status = status;
                res.set_content(body, "application/json");
            };
        };
        auto &routes = m_server.routes();
        routes.Get("/VORN/latest.json", json(R"({"version": "v1.2.0", "notes": "ignored"})"));
        routes.Get("/upper", json(R"({"version": "V1.2.0"})"));
        routes.Get("/double-v", json(R"({"version": "vv1.2"})"));
        // In this raw literal the \n is two characters that the JSON parser turns into a line
        // break, so the version has blanks after the v and at its end.
        routes.Get("/padded", json(R"({"version": "v  1.3.0 \n"})"));
        routes.Get("/number", json(R"({"version": 120})"));
        routes.Get("/empty", json(R"({"version": ""})"));
        routes.Get("/only-v", json(R"({"version": "vV "})"));
        routes.Get("/array", json(R"(["1.2.0"])"));
        routes.Get("/no-key", json(R"({"tag": "1.2.0"})"));
        routes.Get("/not-json", json("<html>maintenance</html>"));
        // The error answers carry a well-formed, high version on purpose: a checker that ignored
        // the HTTP status would return 9.9.9 instead of nothing.
        routes.Get("/not-found", json(R"({"version": "9.9.9"})", 404));
        routes.Get("/server-error", json(R"({"version": "9.9.9"})", 500));
        routes.Get("/huge", [](const httplib::Request &, httplib::Response &res) {
            const std::size_t total = 100u * 1024u * 1024u;
            res.set_content_provider(
                total, "application/json", [](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                    // The server asks for the rest of the body each time, and at most 64 KiB of it
                    // is produced, so the 100 MiB never sit in memory at once. The block at offset
                    // 0 is all opening braces and the later ones are blanks.
                    const std::string block(std::min<std::size_t>(length, 64 * 1024), offset == 0 ? '{' : ' ');
                    return sink.write(block.data(), block.size());
                });
        });
        // Redirects: within the release site, and away from it.
        routes.Get("/moved",
                   [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/moved-again"); });
        // Answers with an absolute address and status 301, where /moved uses a bare path, so the
        // chain through both covers the two forms of redirect.
        routes.Get("/moved-again", [this](const httplib::Request &, httplib::Response &res) {
            res.set_redirect(m_server.origin() + "/VORN/latest.json", 301);
        });
        // Port and path stay the same and only the host differs, so the refusal must come from
        // comparing hosts.
        routes.Get("/moved-away", [this](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("https://" + HttpsServer::other_host() + ":" + std::to_string(m_server.port()) +
                             "/VORN/latest.json");
        });
        routes.Get("/moved-to-http", [this](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(m_server.port()) + "/VORN/latest.json");
        });
        // Slower in all than the time limit, but never silent for that long. (Sent as a type the server
        // does not compress, which would hold the pieces back until the end.)
        routes.Get("/trickle", [this](const httplib::Request &req, httplib::Response &res) {
            m_user_agent = req.get_header_value("User-Agent");
            res.set_chunked_content_provider(
                "application/octet-stream", [](std::size_t offset, httplib::DataSink &sink) {
                    // The JSON alone is 20 bytes, so at 8 bytes per 400 ms it takes three pieces
                    // and 1.2 s, already over the one-second limit, while each pause stays well
                    // under it. The trailing blanks are valid JSON and stretch the transfer
                    // further.
                    static const std::string body = R"({"version": "1.4.0"}                    )";
                    std::this_thread::sleep_for(400ms);
                    // The offset counts the bytes already sent, so it marks where the next piece
                    // starts. The minimum keeps the last piece from running past the end of the
                    // body.
                    sink.write(body.data() + offset, std::min<std::size_t>(8, body.size() - offset));
                    if (offset + 8 >= body.size())
                        sink.done();
                    return true;
                });
        });
        routes.Get("/silent", [](const httplib::Request &, httplib::Response &res) {
            // Nothing is sent for 2.5 s, so the one-second limit passes before the first byte of
            // the answer.
            std::this_thread::sleep_for(2500ms);
            res.set_content(R"({"version": "1.2.0"})", "application/json");
        });
        m_server.start();
    }

    void cleanupTestCase() { m_server.stop(); }

    void init() { m_log->clear(); }

    // --- version ordering ---

    void update_is_available_by_version_order_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("available");

        // Compared as text, 1.1.10 would sort before 1.1.3 because '1' comes before '3'; as
        // numbers 10 is greater than 3.
        QTest::newRow("minor numbers compare as numbers") << "1.1.3"
                                                          << "1.1.10" << true;
        QTest::newRow("candidate of the next minor") << "1.1.3"
                                                     << "1.2.0rc1" << true;
        QTest::newRow("same version") << "1.1.3"
                                      << "1.1.3" << false;
        QTest::newRow("candidate of the running version") << "1.1.3"
                                                          << "1.1.3rc1" << false;
        QTest::newRow("older") << "1.2.0"
                               << "1.1.9" << false;
        QTest::newRow("development build sees a release") << "0.0.0-dev"
                                                          << "0.0.1" << true;
        // 0.0.0-dev reads as 0.0.0.dev0, and a dev release sorts before the alphas and the final
        // release of the same number. A development build is therefore offered even 0.0.0a1 and
        // 0.0.0.
        QTest::newRow("development build sees 0.0.0") << "0.0.0-dev"
                                                      << "0.0.0" << true;
        QTest::newRow("development build sees an alpha") << "0.0.0-dev"
                                                         << "0.0.0a1" << true;
        // The blank makes the text invalid for the PEP 440 parser, so the numbers in the dotted
        // pieces decide: 1, 1, 3 against 1, 1, 4.
        QTest::newRow("blank inside: digit fallback") << "1.1.3 beta"
                                                      << "1.1.4" << true;
        QTest::newRow("blank inside: equal digits") << "1.1.3 beta"
                                                    << "1.1.3" << false;
        // The fallback compares 1, 1 with 1, 1, 0 and takes the longer one as newer. Two valid
        // versions behave differently: 1.0 and 1.0.0 are equal in a later row.
        QTest::newRow("fallback: longer sequence is newer") << "1.1 x"
                                                            << "1.1.0" << true;
        QTest::newRow("fallback: piece without digits is 0") << "release"
                                                             << "0.1" << true;
        // An empty text on either side means there is nothing to compare, so no update is offered
        // even though the other side is a valid version.
        QTest::newRow("empty current") << ""
                                       << "1.2.0" << false;
        QTest::newRow("empty latest") << "1.1.3"
                                      << "" << false;
        // The epoch before the exclamation mark is compared first and is 0 when absent, so 1!0.1
        // beats 2.0 despite its smaller release number.
        QTest::newRow("epoch wins over release") << "2.0"
                                                 << "1!0.1" << true;
        QTest::newRow("post-release is newer") << "1.1.3"
                                               << "1.1.3.post1" << true;
        QTest::newRow("release is older than its post") << "1.1.3.post1"
                                                        << "1.1.3" << false;
        QTest::newRow("dev of next is newer") << "1.1.3"
                                              << "1.1.4.dev1" << true;
        QTest::newRow("alpha is newer than dev") << "1.1.4.dev1"
                                                 << "1.1.4a1" << true;
        QTest::newRow("pre-release dev is older than it") << "1.1.4a1"
                                                          << "1.1.4a1.dev1" << false;
        QTest::newRow("beta after alpha") << "1.1.4a9"
                                          << "1.1.4b1" << true;
        QTest::newRow("c is rc") << "1.1.4c1"
                                 << "1.1.4rc1" << false;
        QTest::newRow("post of a release after its dev") << "1.1.4.dev5"
                                                         << "1.1.4.post0" << true;
        QTest::newRow("local label is newer") << "1.1.3"
                                              << "1.1.3+build.1" << true;
        // In a local label a numeric part ranks above a word, so +1 is newer than +abc, the
        // reverse of their order as ASCII text.
        QTest::newRow("numeric local after word") << "1.1.3+abc"
                                                  << "1.1.3+1" << true;
        QTest::newRow("longer local label") << "1.1.3+1"
                                            << "1.1.3+1.1" << true;
        QTest::newRow("trailing zeros do not count") << "1.0"
                                                     << "1.0.0" << false;
        QTest::newRow("leading v") << "1.1.3"
                                   << "v1.1.3" << false;
        // These numbers have more than the 20 digits a 64-bit integer can hold. Parsing them into
        // a machine integer would overflow or fail, so they have to be compared at full length.
        QTest::newRow("numbers longer than 64 bits") << "1.99999999999999999999999999"
                                                     << "1.100000000000000000000000000" << true;
        QTest::newRow("fallback numbers longer than 64 bits") << "1 .99999999999999999999999999"
                                                              << "1.100000000000000000000000000 x" << true;
    }
    void update_is_available_by_version_order()
    {
        QFETCH(QString, current);
        QFETCH(QString, latest);
        QFETCH(bool, available);
        QCOMPARE(uc::is_update_available(current, latest), available);
    }

    void versions_are_normalised_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normal");
        QTest::newRow("development") << "0.0.0-dev"
                                     << "0.0.0.dev0";
        QTest::newRow("beta spelled out") << "V1.0-Beta.2"
                                          << "1.0b2";
        // A hyphen followed directly by a number is the short form of a post-release, not a
        // separator inside the release number.
        QTest::newRow("implicit post") << "1.0-1"
                                       << "1.0.post1";
        QTest::newRow("bare post") << "1.0.POST"
                                   << "1.0.post0";
        // Each part is rewritten on its own: preview3 becomes rc3, _dev4 becomes .dev4, and the
        // local label is lowercased with its hyphen turned into a dot.
        QTest::newRow("everything") << "1!1.0-preview3_dev4+Ubuntu-1"
                                    << "1!1.0rc3.dev4+ubuntu.1";
        QTest::newRow("rev") << "2.0rev7"
                             << "2.0.post7";
        QTest::newRow("alpha without number") << "2.0.alpha"
                                              << "2.0a0";
        QTest::newRow("surrounding blanks") << "  2.0\n"
                                            << "2.0";
        QTest::newRow("leading zeros") << "01.002"
                                       << "1.2";
    }
    void versions_are_normalised()
    {
        QFETCH(QString, text);
        QFETCH(QString, normal);
        const auto version = vorn::pep440::parse(text);
        QVERIFY(version);
        QCOMPARE(version->to_string(), normal);
    }

    void invalid_versions_are_refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("blank inside") << "1.1.3 beta";
        QTest::newRow("empty") << "";
        QTest::newRow("double dot") << "1..2";
        QTest::newRow("empty local") << "1.0+";
        QTest::newRow("word") << "latest";
        // These are Arabic-Indic digits, which a Unicode-aware digit test would accept; only ASCII
        // digits may form a version.
        QTest::newRow("non-ASCII digits") << QStringLiteral("١.٢");
    }
    void invalid_versions_are_refused()
    {
        QFETCH(QString, text);
        QVERIFY(!vorn::pep440::parse(text));
    }

    // --- the release document over HTTPS ---

    void latest_version_is_read_from_the_release_document_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("version"); // empty: nothing
        QTest::newRow("leading v") << "/VORN/latest.json"
                                   << "1.2.0";
        QTest::newRow("leading V") << "/upper"
                                   << "1.2.0";
        // Every leading v is stripped, not just the first, so vv1.2 gives 1.2.
        QTest::newRow("two leading v") << "/double-v"
                                       << "1.2";
        QTest::newRow("blanks after the v") << "/padded"
                                            << "1.3.0";
        QTest::newRow("number, not text") << "/number"
                                          << "";
        QTest::newRow("empty text") << "/empty"
                                    << "";
        QTest::newRow("only v") << "/only-v"
                                << "";
        QTest::newRow("not an object") << "/array"
                                       << "";
        QTest::newRow("no version key") << "/no-key"
                                        << "";
        QTest::newRow("redirected twice on the release site") << "/moved"
                                                              << "1.2.0";
        QTest::newRow("slow but never silent for the limit") << "/trickle"
                                                             << "1.4.0";
    }
    void latest_version_is_read_from_the_release_document()
    {
        QFETCH(QString, path);
        QFETCH(QString, version);
        const uc::UpdateChecker checker(trusting_test_ca());
        const auto latest = checker.get_latest_version(url(path.toUtf8().constData()));
        // Missing and empty versions compare alike here, which lets the data table use an empty
        // text for "nothing". The failure test below compares with nullopt itself.
        QCOMPARE(latest.value_or(QString()), version);
        QCOMPARE(m_user_agent, "VORN/" + vorn::versioning::APP_VERSION().toStdString());
    }

    // Each row gives the start of the log line it expects, level first. An HTTP error status is
    // logged at info with its number, while transport failures and refused redirects share one
    // debug prefix. The text after that prefix depends on the cause, so only the start is matched.
    void failed_answers_give_nothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("logged");
        QTest::newRow("404") << "/not-found"
                             << "info Latest version check returned HTTP 404";
        QTest::newRow("500") << "/server-error"
                             << "info Latest version check returned HTTP 500";
        QTest::newRow("not JSON") << "/not-json"
                                  << "debug Unexpected error while checking latest version.";
        QTest::newRow("100 MB body") << "/huge"
                                     << "debug 최신 버전을 확인하지 못했습니다: ";
        QTest::newRow("no answer in time") << "/silent"
                                           << "debug 최신 버전을 확인하지 못했습니다: ";
        QTest::newRow("redirect away from the release site") << "/moved-away"
                                                             << "debug 최신 버전을 확인하지 못했습니다: ";
        QTest::newRow("redirect to plain http") << "/moved-to-http"
                                                << "debug 최신 버전을 확인하지 못했습니다: ";
        QTest::newRow("nobody listening") << "closed"
                                          << "debug 최신 버전을 확인하지 못했습니다: ";
    }
    void failed_answers_give_nothing()
    {
        QFETCH(QString, path);
        QFETCH(QString, logged);
        const uc::UpdateChecker checker(trusting_test_ca());
        // "closed" is not a route but a marker for an address on port 1, where no server is
        // expected to listen.
        const QString address = path == QLatin1String("closed") ? QStringLiteral("https://127.0.0.1:1/latest.json")
                                                                : url(path.toUtf8().constData());
        QCOMPARE(checker.get_latest_version(address), std::nullopt);
        QVERIFY2(m_log->count_starting(logged.toStdString()) > 0, logged.toUtf8().constData());
    }

    void servers_outside_the_shipped_bundle_are_refused()
    {
        // The test server's CA is not in the bundle that ships with the program.
        auto settings = trusting_test_ca();
        // An empty bundle setting makes the checker use the shipped certificates, so the same
        // address that works in the other tests must now be refused.
        settings.ca_bundle.clear();
        QCOMPARE(uc::UpdateChecker(settings).get_latest_version(url("/VORN/latest.json")), std::nullopt);

        // A server whose certificate another CA signed is refused with the test bundle too.
        HttpsServer forged(HttpsServer::Trust::untrusted);
        forged.routes().Get("/VORN/latest.json", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(R"({"version": "9.0.0"})", "application/json");
        });
        forged.start();
        // The refusal above may have logged the same prefix, so the capture is emptied to make the
        // count below speak for the forged server alone.
        m_log->clear();
        const QString address = QString::fromStdString(forged.origin() + "/VORN/latest.json");
        QCOMPARE(uc::UpdateChecker(trusting_test_ca()).get_latest_version(address), std::nullopt);
        QVERIFY(m_log->count_starting("debug 최신 버전을 확인하지 못했습니다: ") > 0);
        forged.stop();
    }

    void a_plain_http_address_is_not_fetched()
    {
        const uc::UpdateChecker checker(trusting_test_ca());
        QCOMPARE(checker.get_latest_version(QStringLiteral("http://127.0.0.1:1/VORN/latest.json")), std::nullopt);
        // The message tells the two failures apart: trying to connect to the closed port would log
        // the connection prefix, so this line shows that the address was rejected for its scheme
        // beforehand.
        QVERIFY(m_log->count_starting("debug Unexpected error while checking latest version.") > 0);
    }

    void the_release_site_is_a_constant_on_https()
    {
        const QUrl document(QString::fromLatin1(uc::LATEST_RELEASE_API));
        const QUrl page(QString::fromLatin1(uc::UPDATE_PAGE_URL));
        QCOMPARE(document.scheme(), QStringLiteral("https"));
        QVERIFY(document.path().endsWith(QLatin1String("/VORN/latest.json")));
        // Both addresses must share a host, so the page shown to the user belongs to the same site
        // the version was read from.
        QCOMPARE(page.host(), document.host());
        QCOMPARE(page.path(), QStringLiteral("/VORN/"));
    }

    // --- the page and the state file ---

    void the_page_opens_once_per_version()
    {
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("update_state.json"));
        QList<QUrl> opened;
        auto settings = trusting_test_ca(state);
        settings.open_page = [&opened](const QUrl &page) {
            opened << page;
            return true;
        };
        const uc::UpdateChecker checker(settings);

        const auto latest = checker.get_latest_version(url("/VORN/latest.json"));
        QCOMPARE(latest, QStringLiteral("1.2.0"));
        QVERIFY(uc::is_update_available(QStringLiteral("1.1.3"), *latest));
        QCOMPARE(checker.last_prompted_version(), std::nullopt);
        QVERIFY(checker.maybe_open_update_page(latest));
        QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromLatin1(uc::UPDATE_PAGE_URL))});
        // The state file is compared byte for byte, including the space after the colon, so a
        // change in how the JSON is written shows up here.
        QCOMPARE(read_all(state), QByteArray(R"({"last_prompted_version": "1.2.0"})"));
        QCOMPARE(checker.last_prompted_version(), QStringLiteral("1.2.0"));

        // The version now matches the recorded one, so the call returns false and the page is not
        // opened again. Only a different version, such as 1.3.0 below, opens it once more and
        // replaces the record.
        QVERIFY(!checker.maybe_open_update_page(latest));
        QCOMPARE(opened.size(), 1);

        QVERIFY(checker.maybe_open_update_page(QStringLiteral("1.3.0")));
        QCOMPARE(opened.size(), 2);
        QCOMPARE(read_all(state), QByteArray(R"({"last_prompted_version": "1.3.0"})"));

        QVERIFY(!checker.maybe_open_update_page(std::nullopt));
        QVERIFY(!checker.maybe_open_update_page(QString()));
        QCOMPARE(opened.size(), 2);
    }

    // A version may be recorded only after its page has opened. Recorded earlier, a failed attempt
    // would count as shown, and the user would not be sent to that version's page again.
    void a_page_that_does_not_open_is_not_recorded()
    {
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("update_state.json"));
        auto settings = trusting_test_ca(state);
        settings.open_page = [](const QUrl &) { return false; };
        QVERIFY(!uc::UpdateChecker(settings).maybe_open_update_page(QStringLiteral("1.2.0")));
        QVERIFY(!QFile::exists(state));

        // An exception from the opener must not leave the checker: it counts as a page that did
        // not open, and its text ends up in the log.
        settings.open_page = [](const QUrl &) -> bool { throw std::runtime_error("no browser"); };
        QVERIFY(!uc::UpdateChecker(settings).maybe_open_update_page(QStringLiteral("1.2.0")));
        QVERIFY(!QFile::exists(state));
        QCOMPARE(m_log->count("info 업데이트 페이지를 열지 못했습니다: no browser"), 1L);
    }

    void an_unreadable_state_file_counts_as_empty_data()
    {
        QTest::addColumn<QByteArray>("content");
        static constexpr char garbage[] = "\x00\xff{{ not json";
        // The data begins with a zero byte, so a constructor that looks for the terminator would
        // yield an empty array. The explicit length keeps all the bytes, less the literal's own
        // terminator.
        QTest::newRow("garbage") << QByteArray(garbage, sizeof garbage - 1);
        QTest::newRow("list") << QByteArray(R"(["1.2.0"])");
        QTest::newRow("text") << QByteArray(R"("1.2.0")");
        QTest::newRow("number version") << QByteArray(R"({"last_prompted_version": 120})");
        QTest::newRow("empty version") << QByteArray(R"({"last_prompted_version": ""})");
        QTest::newRow("empty file") << QByteArray();
    }
    void an_unreadable_state_file_counts_as_empty()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("update_state.json"));
        write_all(state, content);
        int opened = 0;
        auto settings = trusting_test_ca(state);
        // Counts the call and always reports success, since the incremented counter is above 0.
        settings.open_page = [&opened](const QUrl &) { return ++opened > 0; };
        const uc::UpdateChecker checker(settings);

        QCOMPARE(checker.last_prompted_version(), std::nullopt);
        QVERIFY(checker.maybe_open_update_page(QStringLiteral("1.2.0")));
        QCOMPARE(opened, 1);
        // Saving replaces the damaged content completely, so the next start finds a valid record.
        QCOMPARE(read_all(state), QByteArray(R"({"last_prompted_version": "1.2.0"})"));
    }

    void the_state_file_lives_in_the_data_folder()
    {
        // A record of 1.2.0 left in the data folder would make the first call below return false,
        // so the folder is emptied first.
        vorn::test::wipe_data_folder();
        auto settings = trusting_test_ca();
        const uc::UpdateChecker checker(settings);
        QCOMPARE(checker.state_file(), vorn::paths::UPDATE_STATE_FILE());
        QVERIFY(checker.maybe_open_update_page(QStringLiteral("1.2.0")));
        QCOMPARE(read_all(vorn::paths::UPDATE_STATE_FILE()), QByteArray(R"({"last_prompted_version": "1.2.0"})"));
        // Text the server chose stays one JSON string, whatever it holds.
        QVERIFY(checker.maybe_open_update_page(QStringLiteral("2.0\"}\n{\"x\": \"é")));
        QCOMPARE(checker.last_prompted_version(), QStringLiteral("2.0\"}\n{\"x\": \"é"));
        QCOMPARE(read_all(vorn::paths::UPDATE_STATE_FILE()),
                 QByteArray("{\"last_prompted_version\": \"2.0\\\"}\\n{\\\"x\\\": \\\"\\u00e9\"}"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "test_update_checker.moc"
