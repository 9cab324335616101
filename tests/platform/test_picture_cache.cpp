/*
 * Checks the disk cache of pictures and the HTTPS download that goes with it against a server run
 * inside the test. A test with a `_data` partner runs once for each row of that table and reads
 * the row's columns by name with QFETCH. The download tests register their routes, start the
 * server, fetch from its origin and compare the result. Route handlers run on the server's
 * threads, so what they count or wait for is atomic, and the locals they hold by reference are
 * declared before the server and outlive it.
 */
#include "platform/app_paths.h"
#include "platform/picture_cache.h"
#include "support/https_server.h"
#include "support/picture_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace vorn;

namespace
{
// A picture of one colour, as it goes over the wire.
QByteArray picture_bytes(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled, so without this the encoded bytes
    // could differ from run to run.
    image.fill(Qt::green);
    return test::encoded_picture(image, format);
}

// Starts the server and waits until its thread accepts: a server stopped before that never stops.
void start_serving(test::HttpsServer &server)
{
    server.start();
    while (!server.routes().is_running())
        std::this_thread::yield();
}

// The default of five seconds leaves a local server ample room; only the time limit test passes
// less. The test CA bundle is what lets a fetch accept the server's certificate, so a refusal in a
// test has to come from the case under test.
PictureFetchOptions test_options(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    PictureFetchOptions options;
    options.timeout = timeout;
    options.ca_bundle = test::HttpsServer::test_ca_bundle();
    return options;
}
} // namespace

// Qt Test finds the private slots by reflection and runs them in the order declared. A slot named
// like a test plus `_data` is no test itself but fills that test's table, so the two have to be
// renamed together.
class TestPictureCache final : public QObject
{
    Q_OBJECT

private slots:
    void cache_file_is_the_sha1_of_the_address_data();
    void cache_file_is_the_sha1_of_the_address();
    void cache_file_written_whole_and_replaced();
    void readers_never_see_part_of_a_file();
    void failed_write_leaves_nothing();
    void fetch_returns_the_bytes_as_sent();
    void fetch_refuses_other_answers_data();
    void fetch_refuses_other_answers();
    void only_https_addresses_are_fetched_data();
    void only_https_addresses_are_fetched();
    void fetch_gives_up_at_its_time_limit();
    void fetch_follows_redirects_to_https_data();
    void fetch_follows_redirects_to_https();
};

void TestPictureCache::cache_file_is_the_sha1_of_the_address_data()
{
    // Names and types here must match the QFETCH lines of the test, which look the columns up at
    // run time.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("ascii") << QStringLiteral("https://kream-phinf.pstatic.net/MjAyMzA4/a.png")
                           << QStringLiteral("18f80b10a988fe18df04e3821483b8609a51830e.png");
    // The hash covers the whole address as UTF-8, query included, and the name ends in .png even
    // though the address says .jpg.
    QTest::newRow("korean, utf-8 bytes") << QStringLiteral("https://example.com/신발.jpg?type=m")
                                         << QStringLiteral("e75c29c9b7c2ee80b9be66ef73ca6607d720f18e.png");
    QTest::newRow("empty") << QString() << QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709.png");
}

void TestPictureCache::cache_file_is_the_sha1_of_the_address()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    // With one argument the file lies in the program's own thumbnail folder; the second argument
    // replaces that folder and leaves the name as it is.
    QCOMPARE(thumbnail_cache_file(url), QDir(paths::THUMBNAIL_CACHE_DIR()).filePath(name));
    QCOMPARE(thumbnail_cache_file(url, QStringLiteral("/elsewhere")), QStringLiteral("/elsewhere/") + name);
}

void TestPictureCache::cache_file_written_whole_and_replaced()
{
    QTemporaryDir dir;
    // Neither `missing` nor `folder` exists yet, so the first write has to create both.
    const QString path = dir.filePath(QStringLiteral("missing/folder/x.png"));
    QVERIFY(write_cache_file_atomically(path, QByteArrayLiteral("first")));
    QVERIFY(write_cache_file_atomically(path, QByteArrayLiteral("second, longer")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArrayLiteral("second, longer"));
    // The listing must show x.png alone after two writes: a working file left beside it would
    // appear as a second name.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("x.png")});
}

void TestPictureCache::readers_never_see_part_of_a_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    // The two contents differ in length and in every byte, so a partial read or a mixture equals
    // neither. Half of the large one, 1 MiB of 'b', would count as torn.
    const QByteArray small(4096, 'a');
    const QByteArray large(2 * 1024 * 1024, 'b');
    QVERIFY(write_cache_file_atomically(path, small));

    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // Joined on every path, a failed check's early return included.
    std::jthread reader([&](const std::stop_token &stop) {
        while (!stop.stop_requested())
        {
            {
                QFile file(path);
                // A failed open is not counted as a read; the loop goes back to the stop check and
                // tries again.
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray seen = file.readAll();
                if (seen != small && seen != large)
                    ++torn;
                ++reads;
            }
#if defined(Q_OS_WIN)
            // Windows lets no file be replaced while a reader holds it open, and a reader that never lets
            // go would keep every new picture out. The window's readers hold a picture for one read and
            // move on; this one does too, and the writes must still get through between its reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
        }
    });
    // Starts with the large content over the small one and alternates, so each of the 60 writes
    // changes both length and bytes; the last, i = 59, writes the small one.
    for (int i = 0; i < 60; ++i)
        QVERIFY(write_cache_file_atomically(path, i % 2 == 0 ? large : small));
    reader.request_stop();
    // The counters are final only once the thread has ended, so the join comes before both checks.
    reader.join();
    // Zero torn reads would prove nothing if the reader had never managed to read.
    QVERIFY(reads > 0);
    QCOMPARE(torn.load(), 0);
}

void TestPictureCache::failed_write_leaves_nothing()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("file"));
    QVERIFY(write_cache_file_atomically(blocker, QByteArrayLiteral("x")));
    // A folder cannot be made where a file stands.
    QVERIFY(!write_cache_file_atomically(blocker + QStringLiteral("/x.png"), QByteArrayLiteral("y")));
    // Folders are listed as well as files, so a folder made on the way to the failure would show
    // too.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("file")});
}

void TestPictureCache::fetch_returns_the_bytes_as_sent()
{
    const QByteArray jpeg = picture_bytes(64, 48, "JPG");
    test::HttpsServer server;
    server.routes().Get("/p.jpg", [&jpeg](const httplib::Request &, httplib::Response &res) {
        res.set_content(jpeg.toStdString(), "image/jpeg");
    });
    start_serving(server);
    const auto bytes = fetch_picture_bytes(QString::fromStdString(server.origin() + "/p.jpg"), test_options());
    QVERIFY(bytes.has_value());
    // Compares the encoded bytes, not the pixels: a JPEG decoded and encoded again on the way
    // would not pass.
    QCOMPARE(*bytes, jpeg);
}

void TestPictureCache::fetch_refuses_other_answers_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
    // 204 is a success status too, so a check for the 2xx range alone would let this row through.
    QTest::newRow("204") << 204;
    // Leads to /elsewhere.png, for which no route is registered, so following it ends in a 404.
    QTest::newRow("redirect") << 302;
}

void TestPictureCache::fetch_refuses_other_answers()
{
    QFETCH(int, status);
    test::HttpsServer server;
    server.routes().Get("/p.png", [status](const httplib::Request &, httplib::Response &res) {
        res.status = status;
        if (status == 302)
            res.set_header("Location", "/elsewhere.png");
        // The answer has a body and an image type, which leaves the status as the reason to refuse
        // it.
        res.set_content("not the picture", "image/png");
    });
    start_serving(server);
    QVERIFY(!fetch_picture_bytes(QString::fromStdString(server.origin() + "/p.png"), test_options()));
}

void TestPictureCache::only_https_addresses_are_fetched_data()
{
    QTest::addColumn<QString>("scheme_and_rest");
    // `%1` takes the port of the running server. Rows that need no port carry it where it does no
    // harm, as the query of the file address.
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:%1/p.png");
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname?%1");
    QTest::newRow("javascript") << QStringLiteral("javascript:fetch('https://127.0.0.1:%1/p.png')");
    QTest::newRow("data") << QStringLiteral("data:image/png;base64,AAAA%1");
    QTest::newRow("no scheme") << QStringLiteral("//127.0.0.1:%1/p.png");
    // A marker, not an address: the test sees it and fetches a proper https address from a server
    // whose certificate the test CA did not issue.
    QTest::newRow("untrusted server") << QStringLiteral("untrusted");
}

void TestPictureCache::only_https_addresses_are_fetched()
{
    QFETCH(QString, scheme_and_rest);
    std::atomic<int> requests{0};
    const bool untrusted = scheme_and_rest == QStringLiteral("untrusted");
    test::HttpsServer server(untrusted ? test::HttpsServer::Trust::untrusted : test::HttpsServer::Trust::test_ca);
    server.routes().Get("/p.png", [&requests](const httplib::Request &, httplib::Response &res) {
        ++requests;
        res.set_content("picture", "image/png");
    });
    start_serving(server);
    const QString url =
        untrusted ? QString::fromStdString(server.origin() + "/p.png") : scheme_and_rest.arg(server.port());
    QVERIFY(!fetch_picture_bytes(url, test_options()));
    // The count shows that no handler ran, which a failed fetch alone would not: the request could
    // have gone out and its answer been dropped.
    QCOMPARE(requests.load(), 0);
    if (!untrusted)
    {
        // The same picture over https comes through, so nothing above failed for want of a server.
        QVERIFY(fetch_picture_bytes(QString::fromStdString(server.origin() + "/p.png"), test_options()));
        QCOMPARE(requests.load(), 1);
    }
}

void TestPictureCache::fetch_gives_up_at_its_time_limit()
{
    std::atomic<bool> release{false};
    test::HttpsServer server;
    server.routes().Get("/slow.png", [&release](const httplib::Request &, httplib::Response &res) {
        // The answer is held back until the test lets go, so the fetch can end only by its own
        // limit of 300 ms.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "image/png");
    });
    start_serving(server);
    QVERIFY(!fetch_picture_bytes(QString::fromStdString(server.origin() + "/slow.png"),
                                 test_options(std::chrono::milliseconds(300))));
    // Lets the handler leave its loop, so that the server can finish its threads when it is
    // destroyed at the end of the test.
    release = true;
}

void TestPictureCache::fetch_follows_redirects_to_https_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fetched");
    QTest::newRow("to another https host") << QStringLiteral("/cdn") << true;
    QTest::newRow("relative, twice") << QStringLiteral("/old/p.png") << true;
    // /hops/5 goes to 4, 3, 2, 1 and then /p.png, which is five redirects and still allowed;
    // /hops/6 needs one more and is refused.
    QTest::newRow("five redirects") << QStringLiteral("/hops/5") << true;
    QTest::newRow("six redirects") << QStringLiteral("/hops/6") << false;
    QTest::newRow("to plain http") << QStringLiteral("/plain") << false;
}

void TestPictureCache::fetch_follows_redirects_to_https()
{
    QFETCH(QString, path);
    QFETCH(bool, fetched);
    const QByteArray png = picture_bytes(30, 20, "PNG");
    test::HttpsServer server;
    server.routes().Get("/p.png", [&png](const httplib::Request &, httplib::Response &res) {
        res.set_content(png.toStdString(), "image/png");
    });
    server.routes().Get("/old/p.png", [](const httplib::Request &, httplib::Response &res) {
        // Relative to /old/p.png this resolves to /older/p.png, which sends the fetch on to /p.png
        // with another status, 307.
        res.set_redirect("../older/p.png", 301);
    });
    server.routes().Get("/older/p.png",
                        [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/p.png", 307); });
    server.routes().Get(R"(/hops/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        const int left = std::stoi(req.matches[1]);
        // One redirect is spent here as well, so the number in the path equals the redirects
        // needed to reach the picture.
        res.set_redirect(left <= 1 ? std::string("/p.png") : "/hops/" + std::to_string(left - 1));
    });
    // The same server under another name, as a picture host hands over to its CDN.
    server.routes().Get("/cdn", [&server](const httplib::Request &, httplib::Response &res) {
        // The port is asked for when a request comes in, by which time the server has been
        // started.
        res.set_redirect("https://localhost:" + std::to_string(server.port()) + "/p.png");
    });
    server.routes().Get("/plain", [&server](const httplib::Request &, httplib::Response &res) {
        res.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/p.png");
    });
    start_serving(server);

    const auto bytes = fetch_picture_bytes(QString::fromStdString(server.origin()) + path, test_options());
    // Stops the test when the outcome is not the expected one, so the dereference below happens
    // only when there are bytes.
    QCOMPARE(bytes.has_value(), fetched);
    if (fetched)
        QCOMPARE(*bytes, png);
}

QTEST_MAIN(TestPictureCache)
#include "test_picture_cache.moc"
