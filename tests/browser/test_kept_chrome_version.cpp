// The Chrome version kept from one start to the next, on every system the program is built for: a real
// program answers for Chrome (the tests' fake driver, which prints a version and counts its runs) in a
// folder with spaces and a Korean name. An unchanged browser is not run again at the next start; a
// replaced one, or a damaged record, is.
#include "browser/chrome_version.h"

#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace
{
constexpr std::chrono::milliseconds TEST_TIMEOUT{30000};

#if defined(Q_OS_WIN)
const QString CHROME_NAME = QStringLiteral("chrome.exe");
#else
const QString CHROME_NAME = QStringLiteral("chrome");
#endif

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A copy of the fake browser, with extra bytes at its end, which a program's loader never reads, so
// that copies of it are files of different sizes and contents.
bool place_browser(const QString &path, const QByteArray &tail)
{
    QFile source(vorn::test::fake_driver_binary());
    if (!source.open(QIODevice::ReadOnly))
        return false;
    return write_file(path, source.readAll() + tail) &&
           QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}
} // namespace

class TestKeptChromeVersion final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.emplace().isValid());
        qputenv("VORN_FAKE_CHROME_RUNS", QFile::encodeName(m_dir->filePath(QStringLiteral("runs"))));
        qputenv("VORN_FAKE_CHROME_VERSION", "Google Chrome 139.0.7258.128");
    }
    void cleanup()
    {
        qunsetenv("VORN_FAKE_CHROME_RUNS");
        qunsetenv("VORN_FAKE_CHROME_VERSION");
        m_dir.reset();
    }

    void runs_chrome_again_only_when_its_file_changed_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("second_version");
        QTest::addColumn<int>("runs");
        const QString old_version = QStringLiteral("Google Chrome 139.0.7258.128");
        const QString new_version = QStringLiteral("Google Chrome 140.0.7339.80");
        QTest::newRow("nothing") << QStringLiteral("nothing") << old_version << 1;
        // Of the same size: the file itself tells the new browser apart.
        QTest::newRow("replaced by an update") << QStringLiteral("replaced") << new_version << 2;
        QTest::newRow("kept versions damaged") << QStringLiteral("damaged") << old_version << 2;
    }

    void runs_chrome_again_only_when_its_file_changed()
    {
        QFETCH(QString, between);
        QFETCH(QString, second_version);
        QFETCH(int, runs);

        const QString folder = m_dir->filePath(QStringLiteral("프로그램 파일/Google Chrome/Application"));
        QVERIFY(QDir().mkpath(folder));
        const QString chrome = folder + QLatin1Char('/') + CHROME_NAME;
        QVERIFY(place_browser(chrome, "release 139"));
        const QString kept = m_dir->filePath(QStringLiteral("데이터 폴더/chrome_version.json"));
        QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
        // The version is asked of the program itself, as where the file's metadata cannot be read.
        const vorn::ChromeVersionDetector detector(
            {.candidates = {chrome}, .timeout = TEST_TIMEOUT, .read_file_metadata = false, .kept_versions_file = kept});

        const auto first = detector.detect();
        QVERIFY(first.has_value());
        QCOMPARE(first->version_text, QStringLiteral("Google Chrome 139.0.7258.128"));
        QCOMPARE(count_runs(), 1);

        if (between == QStringLiteral("replaced"))
        {
            // An updater writes the new file beside the old one and moves it into its place.
            qputenv("VORN_FAKE_CHROME_VERSION", second_version.toUtf8());
            const QString fresh = chrome + QStringLiteral(".new");
            QVERIFY(place_browser(fresh, "release 140"));
            QVERIFY(QFile::remove(chrome));
            QVERIFY(QFile::rename(fresh, chrome));
        }
        else if (between == QStringLiteral("damaged"))
            QVERIFY(write_file(kept, "{\"binaries\": ["));

        const auto second = detector.detect();
        QVERIFY(second.has_value());
        QCOMPARE(second->path, chrome);
        QCOMPARE(second->version_text, second_version);
        QCOMPARE(count_runs(), runs);

        const auto third = detector.detect();
        QVERIFY(third.has_value());
        QCOMPARE(third->version_text, second_version);
        QCOMPARE(count_runs(), runs);
    }

private:
    int count_runs() const
    {
        QFile file(m_dir->filePath(QStringLiteral("runs")));
        return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
    }

    std::optional<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestKeptChromeVersion)
#include "test_kept_chrome_version.moc"
