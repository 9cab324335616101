/*
 * Runs the HTTPS client's get and post against small HTTPS servers that the tests start
 * themselves, and checks both the answers and the refusals. A test that needs a server registers
 * its routes, calls start(), then makes blocking calls with the options from trusting_test_ca(),
 * changing only the setting under test. Handlers record what they saw in locals captured by
 * reference, which the test reads after the call has returned. Two kinds of failure are kept
 * apart: std::invalid_argument for an address refused as given, HttpsError for a request that
 * could not be completed. Functions ending in _data supply the rows for the function of the same
 * name.
 */
#include "platform/https_client.h"
#include "platform/path_text.h"
#include "support/https_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using vorn::test::HttpsServer;

class TestHttpsClient final : public QObject
{
    Q_OBJECT

private:
    // Returns a fresh value on each call, so a test can change its copy without affecting another
    // request.
    static vorn::https::Options trusting_test_ca()
    {
        vorn::https::Options options;
        options.ca_bundle = HttpsServer::test_ca_bundle();
        // Long enough for the ordinary tests; the ones about time limits set their own shorter
        // value.
        options.timeout = 5s;
        return options;
    }

private slots:
    void answers_come_back_whole_with_any_status()
    {
        HttpsServer server;
        std::string agent;
        server.routes().Get("/ok", [&agent](const httplib::Request &req, httplib::Response &res) {
            agent = req.get_header_value("User-Agent");
            // The size is checked below on the body the caller receives, so an answer cut short
            // shows up as a smaller number.
            res.set_content(std::string(300000, 'x'), "application/json");
        });
        server.routes().Get("/missing", [](const httplib::Request &, httplib::Response &res) { res.status = 404; });
        server.routes().Get("/moved", [](const httplib::Request &, httplib::Response &res) {
            // Names under .invalid never resolve, so a client that did try to follow this redirect
            // would fail instead of returning the 302.
            res.set_redirect("https://example.invalid/elsewhere");
        });
        server.start();

        const auto ok = vorn::https::get(server.origin() + "/ok", trusting_test_ca());
        QCOMPARE(ok.status, 200L);
        QCOMPARE(ok.body.size(), size_t(300000));
        QCOMPARE(ok.content_type, std::string("application/json"));
        // rfind with position 0 can match only at the very start, which makes this a prefix test
        // that leaves the version after the slash free to change.
        QVERIFY(agent.rfind("VORN/", 0) == 0);

        // An error status is still an answer: get returns it and leaves the judgement to the
        // caller instead of throwing.
        QCOMPARE(vorn::https::get(server.origin() + "/missing", trusting_test_ca()).status, 404L);

        // A caller that follows no redirect gets it handed back.
        auto staying = trusting_test_ca();
        staying.max_redirects = 0;
        const auto moved = vorn::https::get(server.origin() + "/moved", staying);
        // 302 is what set_redirect sends when it is given no status.
        QCOMPARE(moved.status, 302L);
        QCOMPARE(moved.location, std::string("https://example.invalid/elsewhere"));
    }

    void redirects_are_followed_only_to_https_and_allowed_hosts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("allowed_hosts");
        QTest::addColumn<QString>("arrives_at"); // null: the request fails

        // An empty list sets no limit on hosts, as the row to another https host shows: it arrives
        // with this list.
        const QStringList any;
        // Holds the host name that origin() uses, so redirects that stay on the server pass and
        // its other name does not.
        const QStringList local_only{QString::fromStdString(HttpsServer::host())};
        QTest::newRow("one redirect") << QStringLiteral("/chain/1") << any << QStringLiteral("/chain/0");
        QTest::newRow("five redirects") << QStringLiteral("/chain/5") << any << QStringLiteral("/chain/0");
        // The options leave max_redirects at its default, so this row and the one before it pin
        // that default at five: /chain/5 needs exactly five redirects to reach /chain/0, /chain/6
        // needs one more.
        QTest::newRow("six redirects are too many") << QStringLiteral("/chain/6") << any << QString();
        QTest::newRow("relative location") << QStringLiteral("/relative") << any << QStringLiteral("/chain/0");
        QTest::newRow("within the allowed hosts")
            << QStringLiteral("/chain/2") << local_only << QStringLiteral("/chain/0");
        QTest::newRow("to another https host") << QStringLiteral("/to-other-name") << any << QStringLiteral("/chain/0");
        // The same redirect as in the row above; only the list differs, so the refusal comes from
        // the host check.
        QTest::newRow("to a host not allowed") << QStringLiteral("/to-other-name") << local_only << QString();
        QTest::newRow("to plain http") << QStringLiteral("/to-http") << any << QString();
        QTest::newRow("to a file") << QStringLiteral("/to-file") << any << QString();
        // The route redirects to itself without end, so the call has to give up on its own.
        QTest::newRow("in a circle") << QStringLiteral("/circle") << any << QString();
    }

    // Every row gets a server with all the routes, and the path picks the one to try. A row either
    // arrives at /chain/0 or must throw HttpsError.
    void redirects_are_followed_only_to_https_and_allowed_hosts()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, allowed_hosts);
        QFETCH(QString, arrives_at);
#if defined(Q_OS_WIN)
        // The Windows tests reach the server by its certificate's one DNS name; its other name, the IP
        // address, libcurl's Schannel check does not match, so no redirect to it can arrive.
        if (path == QLatin1String("/to-other-name") && !arrives_at.isNull())
            QSKIP("on Windows the server has no second name that a redirect could arrive at");
#endif

        HttpsServer server;
        server.routes().Get(R"(/chain/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            // The number in the path is the count of redirects still to come: /chain/2 leads to
            // /chain/1, then to /chain/0, which answers. That makes two redirects and three
            // requests.
            const int left = std::stoi(req.matches[1]);
            if (left == 0)
                res.set_content("arrived", "text/plain");
            else
                res.set_redirect("/chain/" + std::to_string(left - 1));
        });
        server.routes().Get("/relative", [](const httplib::Request &, httplib::Response &res) {
            // Between them the routes answer with 301, 302, 307 and 308, so a GET is followed
            // through each of these statuses.
            res.status = 301;
            // Without a leading slash the location is resolved against the folder of the
            // requesting path: from /relative, chain/0 becomes /chain/0.
            res.set_header("Location", "chain/0");
        });
        server.routes().Get("/circle",
                            [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/circle", 307); });
        // The same server under another name.
        server.routes().Get("/to-other-name", [&server](const httplib::Request &, httplib::Response &res) {
            // The port is asked for when a request comes in, which is after start(); the server is
            // captured by reference for that.
            res.set_redirect("https://" + HttpsServer::other_host() + ":" + std::to_string(server.port()) + "/chain/0",
                             308);
        });
        server.routes().Get("/to-http", [&server](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/chain/0");
        });
        server.routes().Get("/to-file", [](const httplib::Request &, httplib::Response &res) {
            res.set_redirect("file:///etc/hostname");
        });
        server.start();

        auto options = trusting_test_ca();
        // With an empty list nothing is added, and the client's own default stays in force.
        for (const QString &host : allowed_hosts)
            options.allowed_hosts.push_back(host.toStdString());
        const std::string url = server.origin() + path.toStdString();
        // Null, not merely empty, marks a row that must fail; the rows write it as QString().
        if (arrives_at.isNull())
        {
            QVERIFY_THROWS_EXCEPTION(vorn::https::HttpsError, vorn::https::get(url, options));
            return;
        }
        const auto response = vorn::https::get(url, options);
        QCOMPARE(response.status, 200L);
        QCOMPARE(response.body, std::string("arrived"));
        // The response's url is the address that finally answered, not the one asked for. Only its
        // end is compared, since host and port differ between rows and runs.
        QVERIFY2(QString::fromStdString(response.url).endsWith(arrives_at), response.url.c_str());
        // A location is handed back only with a redirect that was not followed; here the last
        // answer is a plain 200.
        QVERIFY(response.location.empty());
    }

    // The limit restarts with each piece received and with each request of a redirect chain. A
    // total running time above the limit is therefore fine, while silence longer than it is not.
    void the_time_limit_is_for_each_read_of_each_request()
    {
        HttpsServer server;
        // Steady but slow: a piece every 300 ms, for well over the time limit in all. (A type the server
        // does not compress: its compressor would hold the pieces back until the end.)
        server.routes().Get("/steady", [](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
                std::this_thread::sleep_for(300ms);
                sink.write("piece", 5);
                // The offset counts the bytes already sent: 0, 5, and so on up to 35. At 35 the
                // sum reaches 40 and the body ends, which makes eight pieces in about 2.4 s.
                if (offset + 5 >= 40)
                    sink.done();
                return true;
            });
        });
        // Each request of a redirect chain takes most of the limit before it answers.
        server.routes().Get(R"(/pause/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
            // /pause/3 takes four requests, for 3, 2, 1 and 0. At 600 ms each that is about 2.4 s
            // in all, though no single one reaches the 1 s limit.
            std::this_thread::sleep_for(600ms);
            const int left = std::stoi(req.matches[1]);
            if (left == 0)
                res.set_content("arrived", "text/plain");
            else
                res.set_redirect("/pause/" + std::to_string(left - 1));
        });
        // Starts, then falls silent.
        std::atomic<bool> release{false};
        server.routes().Get("/stalls", [&release](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [&release](size_t offset, httplib::DataSink &sink) {
                                                 if (offset > 0)
                                                 {
                                                     // The second call sends nothing and waits until the
                                                     // test releases it, or for 5 s at most, so a failed
                                                     // check cannot leave the server's thread here for
                                                     // good. Returning false then breaks off the answer.
                                                     for (int i = 0; i < 500 && !release; ++i)
                                                         std::this_thread::sleep_for(10ms);
                                                     return false;
                                                 }
                                                 sink.write("start", 5);
                                                 return true;
                                             });
        });
        server.start();

        auto options = trusting_test_ca();
        options.timeout = 1s;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QString::fromStdString(vorn::https::get(server.origin() + "/steady", options).body),
                 QStringLiteral("piece").repeated(8));
        // Twice the 1 s limit has passed, so the answer can only have come through if the limit is
        // not one for the whole transfer.
        QVERIFY(clock.elapsed() > 2000);

        clock.restart();
        QCOMPARE(vorn::https::get(server.origin() + "/pause/3", options).body, std::string("arrived"));
        QVERIFY(clock.elapsed() > 2000);

        clock.restart();
        QVERIFY_THROWS_EXCEPTION(vorn::https::HttpsError, vorn::https::get(server.origin() + "/stalls", options));
        // curl measures the silence in whole seconds.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // Lets the waiting handler return within about 10 ms instead of sleeping out its 5 s.
        release = true;
    }

    // The expected exception is the one for a bad argument, not HttpsError, so these addresses are
    // turned down for what they are and not because a connection failed.
    void only_https_addresses_are_fetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:1/picture.png");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x");
        QTest::newRow("relative") << QStringLiteral("/images/1.png");
        // A null QString turns into an empty std::string, so get sees an empty address.
        QTest::newRow("empty") << QString();
    }
    void only_https_addresses_are_fetched()
    {
        QFETCH(QString, url);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, vorn::https::get(url.toStdString(), trusting_test_ca()));
    }

    void hosts_outside_the_allowed_list_are_refused()
    {
        auto options = trusting_test_ca();
        options.allowed_hosts = {"storage.example.com"};
        // The scheme is right here and only the host is missing from the list. A first address
        // outside the list is a bad argument, whereas a redirect to such a host ends in
        // HttpsError.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, vorn::https::get("https://127.0.0.1:1/x", options));
        // The host comes back in lower case and without port, path or query, and the scheme is
        // recognised in capitals too. Comparing hosts in this form keeps spelling from deciding
        // whether one is allowed.
        QCOMPARE(vorn::https::https_host("HTTPS://Storage.Example.com:443/a?b"), std::string("storage.example.com"));
    }

    void servers_are_verified_against_the_given_bundle_only()
    {
        HttpsServer untrusted(HttpsServer::Trust::untrusted);
        untrusted.routes().Get(
            "/", [](const httplib::Request &, httplib::Response &res) { res.set_content("secret", "text/plain"); });
        untrusted.start();
        // The server would answer this route, so the failure has to come from its certificate,
        // which the test CA does not vouch for.
        QVERIFY_THROWS_EXCEPTION(vorn::https::HttpsError,
                                 vorn::https::get(untrusted.origin() + "/", trusting_test_ca()));

        // The shipped bundle holds public roots only, so the test CA is not trusted by default.
        HttpsServer test_signed;
        test_signed.routes().Get(
            "/", [](const httplib::Request &, httplib::Response &res) { res.set_content("hello", "text/plain"); });
        test_signed.start();
        // Checked first, because a missing bundle would also make the next call throw, and that
        // would say nothing about which certificates are trusted.
        QVERIFY(std::filesystem::is_regular_file(vorn::https::default_ca_bundle()));
        auto shipped = trusting_test_ca();
        // An empty path selects the shipped bundle.
        shipped.ca_bundle.clear();
        QVERIFY_THROWS_EXCEPTION(vorn::https::HttpsError, vorn::https::get(test_signed.origin() + "/", shipped));

        auto missing = trusting_test_ca();
        // A bundle that cannot be read must end in an error, not in a connection made without
        // verification; this same server has a certificate the right bundle would accept.
        missing.ca_bundle = "/nonexistent/bundle.pem";
        QVERIFY_THROWS_EXCEPTION(vorn::https::HttpsError, vorn::https::get(test_signed.origin() + "/", missing));
    }

    // A seller's folders may have Korean names and spaces; the bundle's path reaches libcurl whole
    // (on Windows a narrow path would be in the ANSI code page, which cannot spell them).
    void a_bundle_in_a_korean_folder_is_read()
    {
        HttpsServer server;
        server.routes().Get(
            "/", [](const httplib::Request &, httplib::Response &res) { res.set_content("hello", "text/plain"); });
        server.start();
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("보관 판매/인증서"));
        // mkpath creates both levels of the path, the folder with the space and the one below it.
        QVERIFY(QDir().mkpath(folder));
        const QString bundle = folder + QStringLiteral("/test-ca.pem");
        QVERIFY(QFile::copy(vorn::to_qstring(HttpsServer::test_ca_bundle()), bundle));
        auto options = trusting_test_ca();
        options.ca_bundle = vorn::to_path(bundle);
        // The server's certificate verifies only against the test CA, so getting the body back
        // shows that the copy under the Korean path was really read.
        QCOMPARE(vorn::https::get(server.origin() + "/", options).body, std::string("hello"));
    }

    // Four ways for a transfer to end early, all reported as HttpsError: a large body of known
    // length, one of unknown length, a late answer, and a progress callback that says stop.
    void oversized_slow_or_cancelled_answers_fail()
    {
        HttpsServer server;
        std::atomic<bool> release{false};
        server.routes().Get("/big", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(2 * 1024 * 1024, 'b'), "application/octet-stream");
        });
        server.routes().Get("/chunked", [](const httplib::Request &, httplib::Response &res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
                // Chunks carry no total length up front, so the size limit has to count what
                // arrives. Left alone, the body would end after 66 chunks of 64 KiB, a little over
                // 4 MiB.
                const std::string chunk(64 * 1024, 'c');
                sink.write(chunk.data(), chunk.size());
                if (offset > 4 * 1024 * 1024)
                    sink.done();
                return true;
            });
        });
        server.routes().Get("/slow", [&release](const httplib::Request &, httplib::Response &res) {
            // Answers after 2 s at the latest, far beyond the 300 ms the client is given, or as
            // soon as the test sets release.
            for (int i = 0; i < 100 && !release; ++i)
                std::this_thread::sleep_for(20ms);
            res.set_content("late", "text/plain");
        });
        server.start();

        auto limited = trusting_test_ca();
        // 1 MiB lies below both bodies, 2 MiB for /big and more than 4 MiB for /chunked.
        limited.max_body_bytes = 1024 * 1024;
        QVERIFY_THROWS_EXCEPTION(vorn::https::HttpsError, vorn::https::get(server.origin() + "/big", limited));
        QVERIFY_THROWS_EXCEPTION(vorn::https::HttpsError, vorn::https::get(server.origin() + "/chunked", limited));

        auto impatient = trusting_test_ca();
        impatient.timeout = 300ms;
        QVERIFY_THROWS_EXCEPTION(vorn::https::HttpsError, vorn::https::get(server.origin() + "/slow", impatient));
        release = true;

        auto cancelling = trusting_test_ca();
        // Returning true lets the transfer go on and false cancels it. Here it stops at the first
        // report of 100000 bytes or more, long before the 2 MiB are in.
        cancelling.progress = [](std::uint64_t received, std::uint64_t) { return received < 100000; };
        QVERIFY_THROWS_EXCEPTION(vorn::https::HttpsError, vorn::https::get(server.origin() + "/big", cancelling));
    }
    void a_post_sends_its_body_and_follows_redirects_as_browsers_do_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method_at_end");
        QTest::addColumn<bool>("body_at_end");

        QTest::newRow("answered at once") << QStringLiteral("/hook") << QStringLiteral("POST") << true;
        QTest::newRow("307 posts again") << QStringLiteral("/keep") << QStringLiteral("POST") << true;
        QTest::newRow("308 posts again") << QStringLiteral("/keep-for-good") << QStringLiteral("POST") << true;
        // 303 asks for the result to be fetched with GET, so neither the method nor the body
        // carries over; 307 and 308 keep both.
        QTest::newRow("303 turns into a GET") << QStringLiteral("/see-other") << QStringLiteral("GET") << false;
    }

    void a_post_sends_its_body_and_follows_redirects_as_browsers_do()
    {
        QFETCH(QString, path);
        QFETCH(QString, method_at_end);
        QFETCH(bool, body_at_end);

        HttpsServer server;
        std::string method;
        std::string body;
        std::string content_type;
        // Records the request that reached /hook. The redirecting routes record nothing, so after
        // the call these variables describe the last request alone.
        const auto answer = [&](const httplib::Request &req, httplib::Response &res) {
            method = req.method;
            body = req.body;
            content_type = req.get_header_value("Content-Type");
            res.set_content("{\"ok\":true}", "application/json");
        };
        server.routes().Post("/hook", answer);
        // /hook takes both methods, so a wrong choice of method after a redirect shows in the
        // recorded value and not as a missing route.
        server.routes().Get("/hook", answer);
        server.routes().Post("/keep",
                             [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/hook", 307); });
        server.routes().Post("/keep-for-good",
                             [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/hook", 308); });
        server.routes().Post("/see-other",
                             [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/hook", 303); });
        server.start();

        // Hangul takes several bytes a character in UTF-8, so a length counted in characters would
        // cut the body short.
        const std::string sent = "{\"text\":\"완료 3건\"}";
        const auto response =
            vorn::https::post(server.origin() + path.toStdString(), {sent, "application/json"}, trusting_test_ca());
        QCOMPARE(response.status, 200L);
        QCOMPARE(QString::fromStdString(method), method_at_end);
        // After the 303 the server must have seen no body at all, not just a GET that still
        // carries the old one.
        QCOMPARE(body, body_at_end ? sent : std::string());
        if (body_at_end)
            QCOMPARE(content_type, std::string("application/json"));
        // post checks the address as get does, and the refusal needs no server and no CA bundle.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 vorn::https::post("http://127.0.0.1:1/hook", {sent, "application/json"}));
    }
};

// Provides a main with a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestHttpsClient)
#include "test_https_client.moc"
