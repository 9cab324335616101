/*
 * Runs DriverManager against a real chromedriver, real files and a local HTTPS server, so that the
 * search, the download, the unpacking and the cache are checked together. A test builds options
 * that place the cache under a temporary root, asks driver_for() for a driver, and then checks the
 * returned source and path, the requests the site saw and what is left on disk. Progress texts
 * arrive through the report callback and gather in m_reported. The PATH and VORN_CHROMEDRIVER
 * belong to the whole process, so they are put back after each test, and the temporary root is
 * made anew before each one.
 */
#include "browser/driver_manager.h"
#include "platform/zip_archive.h"
#include "support/driver_downloads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <future>
#include <stop_token>

using namespace vorn;
using namespace vorn::test;

namespace
{
// Held as a QString so that it compares directly with the entries of m_reported.
const QString DRIVER_FAILED = QString::fromUtf8(DRIVER_UNAVAILABLE_MESSAGE);
} // namespace

class TestDriverManager final : public QObject
{
    Q_OBJECT

private:
    QByteArray m_saved_path;
    // Set once in initTestCase() and only read after that. A test that needs another version or
    // path changes a copy.
    ChromeVersion m_chrome;
    std::string m_real_zip;
    // Replaced in init(), which also deletes the folder of the test before, so no cached driver
    // reaches the next test or data row.
    std::unique_ptr<QTemporaryDir> m_root;
    // Filled by callbacks that capture this. In the cancel test driver_for() runs on another
    // thread, so the list is read there only after the future has finished.
    QStringList m_reported;

    // init() does not create this folder. A test can therefore take its absence, or its exact
    // contents, as proof of what the manager did.
    QString cache_root() const { return m_root->filePath(QStringLiteral("data/drivers")); }
    // A folder holding only a driver of another major.
    QString foreign_folder() const { return m_root->filePath(QStringLiteral("foreign")); }

    // The search is limited to the foreign folder, so a chromedriver installed on this machine
    // cannot satisfy it and the manager has to turn to the cache or the site. The callback
    // captures this, so a manager made from these options must not outlive the test object.
    DriverManagerOptions options_for(const DriverSite &site)
    {
        DriverManagerOptions options = site.options(cache_root(), {foreign_folder()});
        options.report = [this](const QString &text) { m_reported << text; };
        return options;
    }

    // The chromedriver of this machine, offered for Chromium's exact version.
    void offer_real_driver(DriverSite &site)
    {
        site.serve("/driver.zip", m_real_zip);
        const Json entry = release_entry(dotted(m_chrome.numbers), site.url("/driver.zip"));
        // Both lists carry the same entry, so the download succeeds whichever of them is
        // consulted.
        site.set_lists(entry, {entry});
    }

private slots:
    void initTestCase()
    {
        // Saved before any test replaces it; cleanup() writes this value back each time.
        m_saved_path = qgetenv("PATH");
        // This variable wins over every other place a driver can come from, so a value set on the
        // developer's machine would decide the tests.
        qunsetenv("VORN_CHROMEDRIVER");
        m_chrome = real_chrome();
        // Chromium's release archives keep the program in a folder named after the platform.
        m_real_zip = make_zip({{"chromedriver-linux64/LICENSE.chromedriver", "license", {}, true},
                               {"chromedriver-linux64/chromedriver", {}, REAL_DRIVER.toStdString(), false}});
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_reported.clear();
        // A driver of the wrong major is within reach from the start, so a search that took the
        // first chromedriver it met would be caught.
        write_program(QDir(foreign_folder()).filePath(QStringLiteral("chromedriver")), FOREIGN_DRIVER_SCRIPT);
    }

    // Qt Test calls this after a failed check too, so a changed environment cannot leak into the
    // next test.
    void cleanup()
    {
        qputenv("PATH", m_saved_path);
        qunsetenv("VORN_CHROMEDRIVER");
    }

    void installed_drivers_of_the_same_major_win_over_fetching()
    {
        // No site at all: none of this may touch the network.
        DriverManagerOptions options;
        // search_folders is left unset here, unlike in options_for(), because this test is about
        // the search of the PATH and of Chrome's own folder.
        options.cache_root = cache_root();
        options.milestones_url = "https://127.0.0.1:1/milestones.json";
        options.known_good_url = "https://127.0.0.1:1/known-good.json";
        options.report = [this](const QString &text) { m_reported << text; };
        const QString real_folder = m_root->filePath(QStringLiteral("real"));
        // The folder has to exist first, as QFile::link() does not create parent folders and would
        // return false.
        QDir().mkpath(real_folder);
        QVERIFY(QFile::link(REAL_DRIVER, QDir(real_folder).filePath(QStringLiteral("chromedriver"))));

        // Chrome's own folder holds no driver; the PATH has one of another major before the right one.
        ChromeVersion chrome = m_chrome;
        // Nothing exists at this path yet, not even the folder, so the search also has to cope
        // with a missing folder beside Chrome. Only the parent of the path matters to the lookup.
        chrome.path = m_root->filePath(QStringLiteral("chrome/chromium"));
        qputenv("PATH", (foreign_folder() + QLatin1Char(':') + real_folder).toUtf8());
        const DriverManager manager(options);
        DriverLocation found = manager.driver_for(chrome);
        QCOMPARE(found.source, DriverLocation::Source::installed);
        QCOMPARE(found.path, QDir(real_folder).filePath(QStringLiteral("chromedriver")));

        // A driver beside Chrome is found the same way.
        const QString chrome_folder = QFileInfo(chrome.path).absolutePath();
        QDir().mkpath(chrome_folder);
        QVERIFY(QFile::link(REAL_DRIVER, QDir(chrome_folder).filePath(QStringLiteral("chromedriver"))));
        // The real folder is off the PATH now, so a match can only come from the link beside
        // Chrome.
        qputenv("PATH", foreign_folder().toUtf8());
        QCOMPARE(manager.driver_for(chrome).path, QDir(chrome_folder).filePath(QStringLiteral("chromedriver")));

        // The environment's choice comes first and is taken without asking it anything.
        const QString chosen = QDir(foreign_folder()).filePath(QStringLiteral("chromedriver"));
        // The chosen program is the one of the wrong major. If the manager checked its version, it
        // would be passed over and the comparisons below would fail.
        qputenv("VORN_CHROMEDRIVER", chosen.toUtf8());
        found = manager.driver_for(chrome);
        QCOMPARE(found.source, DriverLocation::Source::environment);
        QCOMPARE(found.path, chosen);

        QVERIFY(m_reported.isEmpty());
        // Finding an installed driver must not even create the cache folder.
        QVERIFY(!QFileInfo::exists(cache_root()));
    }

    void a_matching_driver_is_fetched_once_and_cached()
    {
        DriverSite site;
        offer_real_driver(site);
        const DriverManager manager(options_for(site));

        const DriverLocation fetched = manager.driver_for(m_chrome);
        QCOMPARE(fetched.source, DriverLocation::Source::download);
        QCOMPARE(fetched.path, manager.cache_folder(m_chrome) + QStringLiteral("/chromedriver"));
        QVERIFY(QFileInfo(fetched.path).isExecutable());
        // If the program gives no version, the empty list yields 0 for its first number, so the
        // comparison fails instead of reading a missing value.
        QCOMPARE(manager.driver_version(fetched.path).value_or(QList<int>()).value(0), m_chrome.major());
        // The folder moved whole, with what came beside the program.
        const QString version = QString::fromStdString(dotted(m_chrome.numbers));
        // The whole listing is compared, so an archive or a half-unpacked folder left beside the
        // version would fail the test as well.
        QCOMPARE(contents_of(cache_root()), QStringList({version, version + QStringLiteral("/LICENSE.chromedriver"),
                                                         version + QStringLiteral("/chromedriver")}));
        // The exact version was in the small list, so the big one was never asked for.
        QCOMPARE(site.requests(), std::vector<std::string>({"/milestones.json", "/driver.zip"}));
        QVERIFY(m_reported.size() >= 3);
        QVERIFY(m_reported.first().contains(QString::number(m_chrome.major())));
        // Only the shape of the text is checked, as in "크롬 드라이버 내려받는 중... 3 / 9 MB", because the
        // sizes depend on the driver of this machine.
        QVERIFY(std::any_of(m_reported.begin(), m_reported.end(), [](const QString &text) {
            return text.startsWith(QStringLiteral("크롬 드라이버 내려받는 중... ")) &&
                   text.endsWith(QStringLiteral(" MB")) && text.contains(QStringLiteral(" / "));
        }));

        // With the server stopped, the second lookup can succeed only from the cache, and it has
        // to do so without any progress text.
        site.stop();
        m_reported.clear();
        const DriverLocation cached = manager.driver_for(m_chrome);
        QCOMPARE(cached.source, DriverLocation::Source::cache);
        QCOMPARE(cached.path, fetched.path);
        QVERIFY(m_reported.isEmpty());
    }

    void a_redirect_on_the_makers_hosts_is_followed()
    {
        DriverSite site;
        site.serve("/driver.zip", m_real_zip);
        site.routes().Get("/moved.zip", [&site](const httplib::Request &, httplib::Response &res) {
            res.set_redirect(site.url("/driver.zip"), 301);
        });
        // The lists name only the redirecting address, so the archive can be reached in no other
        // way than by following the 301 to the same host.
        const Json entry = release_entry(dotted(m_chrome.numbers), site.url("/moved.zip"));
        site.set_lists(entry, {entry});

        const DriverManager manager(options_for(site));
        const DriverLocation fetched = manager.driver_for(m_chrome);
        QCOMPARE(fetched.source, DriverLocation::Source::download);
        QVERIFY(QFileInfo(fetched.path).isExecutable());
        QCOMPARE(site.requests().back(), std::string("/driver.zip"));
    }

    void the_exact_version_or_else_the_newest_of_its_major_is_chosen_data()
    {
        QTest::addColumn<bool>("exact_in_milestones");
        QTest::addColumn<bool>("exact_in_known_good");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("exact in the milestone list") << true << true << std::string("/exact.zip");
        QTest::newRow("exact only in the known-good list") << false << true << std::string("/exact.zip");
        // With the exact version in neither list, the highest usable version of the major wins:
        // for major 140 that is 140.0.99999.0 over 140.0.1.0.
        QTest::newRow("newest of the same major") << false << false << std::string("/newest.zip");
    }
    void the_exact_version_or_else_the_newest_of_its_major_is_chosen()
    {
        QFETCH(bool, exact_in_milestones);
        QFETCH(bool, exact_in_known_good);
        QFETCH(std::string, expected);
        DriverSite site;
        site.serve(expected, m_real_zip); // every other address answers 404
        const int major = m_chrome.major();
        const std::string exact = dotted(m_chrome.numbers);
        const std::string older = std::to_string(major) + ".0.1.0";
        const std::string newest = std::to_string(major) + ".0.99999.0";
        // These entries surround the right answer with wrong ones. For major 140, the neighbours
        // 139 and 141 must not count, and 140.0.99999.01 is the highest of its major but has only
        // a win64 build, so it must be passed over.
        std::vector<Json> known_good = {
            release_entry(std::to_string(major - 1) + ".0.1.0", site.url("/previous.zip")),
            release_entry(older, site.url("/older.zip")),
            release_entry(newest, site.url("/newest.zip")),
            release_entry(newest + "1", site.url("/windows-only.zip"), {"win64"}),
            release_entry(std::to_string(major + 1) + ".0.1.0", site.url("/next.zip")),
        };
        // The exact version goes in last, behind 0.99999.0 of the same major, so neither taking
        // the first match nor taking the newest would find it.
        if (exact_in_known_good)
            known_good.push_back(release_entry(exact, site.url("/exact.zip")));
        // When the exact version is missing here, the milestone list still offers an older build
        // of the right major. The manager must not settle for it but go on to the known-good list.
        site.set_lists(exact_in_milestones ? release_entry(exact, site.url("/exact.zip"))
                                           : release_entry(older, site.url("/older.zip")),
                       known_good);

        const DriverManager manager(options_for(site));
        QCOMPARE(manager.driver_for(m_chrome).source, DriverLocation::Source::download);
        QCOMPARE(site.requests().back(), expected);
    }

    void refused_downloads_leave_nothing_behind_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("redirect off the maker's hosts") << QStringLiteral("redirect");
        QTest::newRow("untrusted certificate") << QStringLiteral("untrusted");
        QTest::newRow("archive larger than allowed") << QStringLiteral("large archive");
        QTest::newRow("archive shorter than announced") << QStringLiteral("truncated");
        QTest::newRow("entry larger than allowed") << QStringLiteral("large entry");
        QTest::newRow("entry climbing out of its folder") << QStringLiteral("parent entry");
        QTest::newRow("entry with an absolute path") << QStringLiteral("absolute entry");
        QTest::newRow("driver of another major") << QStringLiteral("other major");
        QTest::newRow("not a zip") << QStringLiteral("not zip");
        QTest::newRow("no build for this platform") << QStringLiteral("other platform");
    }
    // Each row spoils one thing and leaves the rest valid. All rows must then end alike:
    // DriverUnavailable is thrown, the failure text is the last one reported, and no file stays in
    // the cache or outside it.
    void refused_downloads_leave_nothing_behind()
    {
        QFETCH(QString, fault);
        // The certificate is fixed when the server is built, so this fault is chosen here and not
        // in the chain below.
        DriverSite site(fault == QLatin1String("untrusted") ? HttpsServer::Trust::untrusted
                                                            : HttpsServer::Trust::test_ca);
        DriverManagerOptions options = options_for(site);
        std::string archive = m_real_zip;
        // This row relies on the archive of the real driver being larger than 1 MiB.
        if (fault == QLatin1String("large archive"))
            options.max_archive_bytes = 1024 * 1024;
        else if (fault == QLatin1String("large entry"))
        {
            // One entry of 4 MiB meets a limit of 1 MiB. The archive limit stays as in the
            // successful tests, so the refusal has to come from the unpacking.
            archive = make_zip({{"chromedriver-linux64/chromedriver", std::string(4 * 1024 * 1024, '\0'), {}, true}});
            options.unpack_limits.max_entry_bytes = 1024 * 1024;
        }
        else if (fault == QLatin1String("parent entry"))
            archive = make_zip({{"chromedriver-linux64/chromedriver", {}, REAL_DRIVER.toStdString(), false},
                                {"../../../escaped", "escaped", {}, true}});
        else if (fault == QLatin1String("absolute entry"))
            archive =
                make_zip({{"chromedriver-linux64/chromedriver", {}, REAL_DRIVER.toStdString(), false},
                          {QString(m_root->path() + QStringLiteral("/escaped")).toStdString(), "escaped", {}, true}});
        else if (fault == QLatin1String("other major"))
            archive = make_zip({{"chromedriver-linux64/chromedriver", FOREIGN_DRIVER_SCRIPT, {}, true}});
        else if (fault == QLatin1String("not zip"))
            archive = "this is not an archive";

        site.serve("/driver.zip", archive);
        site.routes().Get("/moved.zip", [&site](const httplib::Request &, httplib::Response &res) {
            // The same server under a name that is not among the allowed hosts.
            std::string elsewhere = site.url("/driver.zip");
            elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
            res.set_redirect(elsewhere);
        });
        site.routes().Get("/short.zip", [&archive](const httplib::Request &, httplib::Response &res) {
            // The full size is announced but only the first half is sent. For 1000 bytes, the
            // first call writes 500; the next one comes with offset 500 and returns false, which
            // makes httplib drop the connection.
            res.set_content_provider(archive.size(), "application/zip",
                                     [&archive](size_t offset, size_t, httplib::DataSink &sink) {
                                         if (offset >= archive.size() / 2)
                                             return false;
                                         sink.write(archive.data(), archive.size() / 2);
                                         return true;
                                     });
        });
        const std::string path = fault == QLatin1String("redirect")    ? "/moved.zip"
                                 : fault == QLatin1String("truncated") ? "/short.zip"
                                                                       : "/driver.zip";
        const Json entry = fault == QLatin1String("other platform")
                               ? release_entry(dotted(m_chrome.numbers), site.url(path), {"mac-x64", "win32"})
                               : release_entry(dotted(m_chrome.numbers), site.url(path));
        site.set_lists(entry, {entry});

        const DriverManager manager(options);
        QVERIFY_THROWS_EXCEPTION(DriverUnavailable, manager.driver_for(m_chrome));
        QCOMPARE(m_reported.last(), DRIVER_FAILED);
        QCOMPARE(contents_of(cache_root()), QStringList());
        // From a version folder in the cache, "../../../escaped" leads to this path: up to
        // drivers, to data, then to the root. From one folder deeper it would end in data, which
        // the next line covers. The absolute entry names this path outright.
        QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("escaped"))));
        QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("data/escaped"))));
    }

    // Closing the program or resetting the browser during a first-run download ends it at once: on a
    // slow line the download takes minutes and would hold the exit up. A cancel is no failure to tell.
    void a_cancelled_download_ends_at_once_and_leaves_nothing()
    {
        DriverSite site;
        site.serve_slowly("/slow.zip", std::chrono::seconds(30));
        const Json entry = release_entry(dotted(m_chrome.numbers), site.url("/slow.zip"));
        site.set_lists(entry, {entry});
        const DriverManager manager(options_for(site));
        std::stop_source cancel;
        // Declared after manager and cancel, so it is destroyed before them. The destructor of a
        // std::async future waits for its thread, so the thread cannot use them after their end
        // when a check returns early.
        auto download = std::async(
            std::launch::async, [this, &manager, &cancel] { return manager.driver_for(m_chrome, cancel.get_token()); });
        // Still running after 700 ms means that the download is under way and did not simply fail
        // early.
        QVERIFY(download.wait_for(std::chrono::milliseconds(700)) == std::future_status::timeout);

        QElapsedTimer clock;
        clock.start();
        cancel.request_stop();
        // get() rethrows the exception of the worker thread, and its return also makes it possible
        // to read m_reported below.
        QVERIFY_THROWS_EXCEPTION(DriverUnavailable, download.get());
        // The bound lies far below the 30 seconds of the slow answer, so waiting for the download
        // to end cannot pass.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!m_reported.contains(DRIVER_FAILED));
        QCOMPARE(contents_of(cache_root()), QStringList());
    }

    void only_names_inside_the_folder_are_unpacked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("contained");
        QTest::newRow("plain") << QStringLiteral("chromedriver-mac-arm64/chromedriver") << true;
        // Only a whole component equal to ".." climbs; "..b" and "c.." are ordinary names.
        QTest::newRow("dots inside a name") << QStringLiteral("a/..b/c..") << true;
        QTest::newRow("folder") << QStringLiteral("chromedriver-win64/") << true;
        QTest::newRow("parent") << QStringLiteral("../chromedriver") << false;
        QTest::newRow("parent in the middle") << QStringLiteral("a/../../b") << false;
        // Backslashes count as separators on every platform, although Linux allows them in file
        // names.
        QTest::newRow("windows parent") << QStringLiteral("a\\..\\..\\b") << false;
        // This resolves to the target folder itself and does not leave it, yet it is refused.
        QTest::newRow("trailing parent") << QStringLiteral("a/..") << false;
        QTest::newRow("absolute") << QStringLiteral("/usr/bin/chromedriver") << false;
        QTest::newRow("windows root") << QStringLiteral("\\Windows\\chromedriver.exe") << false;
        // On Windows a drive letter without a slash means the current folder of that drive, so the
        // name is not relative to the target.
        QTest::newRow("drive") << QStringLiteral("C:chromedriver.exe") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void only_names_inside_the_folder_are_unpacked()
    {
        QFETCH(QString, name);
        QFETCH(bool, contained);
        QCOMPARE(zip::is_contained_entry_name(name.toStdString()), contained);
    }

    void cached_drivers_of_other_versions_go_once_one_works()
    {
        const DriverManager manager(site_less_options());
        ChromeVersion older = m_chrome;
        older.numbers = {m_chrome.major() - 1, 0, 1, 2};
        // Both versions get a program of the wrong major. Removal does not mind, but the last part
        // of the test needs the current version's folder to hold a driver that fails its check.
        for (const QString &folder : {manager.cache_folder(older), manager.cache_folder(m_chrome)})
            write_program(folder + QStringLiteral("/chromedriver"), FOREIGN_DRIVER_SCRIPT);
        // The name is not a version, so the removal has to leave this folder alone.
        QDir().mkpath(cache_root() + QStringLiteral("/notes"));

        manager.remove_other_versions(m_chrome);
        QCOMPARE(contents_of(cache_root()),
                 QStringList({QString::fromStdString(dotted(m_chrome.numbers)),
                              QString::fromStdString(dotted(m_chrome.numbers)) + QStringLiteral("/chromedriver"),
                              QStringLiteral("notes")}));

        // A cached program that no longer answers as a driver of its major is dropped and fetched again.
        DriverSite site;
        offer_real_driver(site);
        const DriverManager fetching(options_for(site));
        QCOMPARE(fetching.driver_for(m_chrome).source, DriverLocation::Source::download);
    }

private:
    // Sets no addresses and no report callback, so it suits only a manager that is not asked to
    // fetch.
    DriverManagerOptions site_less_options()
    {
        DriverManagerOptions options;
        options.cache_root = cache_root();
        options.search_folders = QStringList{foreign_folder()};
        return options;
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this .cpp and has no header.
QTEST_GUILESS_MAIN(TestDriverManager)
#include "test_driver_manager.moc"
