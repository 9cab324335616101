/*
 * Runs a picture loader against a local picture server that can hold back its answers, and checks
 * what is delivered, what lies in the cache folder and how many requests came in. load() returns
 * before its picture is there and delivery comes from pool threads, so the tests wait with
 * QTRY_COMPARE for a count before they look at results. Whatever the delivery callback writes to
 * is declared before the loader and so outlives it. Each test has a cache folder of its own.
 */
#include "platform/picture_loader.h"
#include "support/https_server.h"
#include "support/picture_server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace vorn;
using namespace std::chrono_literals;

namespace
{
QImage green_picture()
{
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::green);
    return image;
}

// Encoding the same image again gives the same bytes, so this stands for what the server sends for
// the picture and what the cache file should hold.
QByteArray png_bytes() { return test::encoded_picture(green_picture(), "PNG"); }

// What a loader delivered, from the pool's threads.
struct Deliveries
{
    std::mutex mutex;
    std::vector<LoadedPicture> loaded;

    int count()
    {
        const std::lock_guard lock(mutex);
        return static_cast<int>(loaded.size());
    }
    // The callback keeps a pointer to this object, which therefore must neither move nor go away
    // while a loader can still deliver.
    PictureLoader::Deliver sink()
    {
        return [this](LoadedPicture picture) {
            const std::lock_guard lock(mutex);
            loaded.push_back(std::move(picture));
        };
    }
    // Returns a copy made under the lock, since a later delivery may reallocate the vector. An
    // index not yet delivered throws, so wait for count() first.
    LoadedPicture at(int index)
    {
        const std::lock_guard lock(mutex);
        return loaded.at(static_cast<std::size_t>(index));
    }
};

PictureLoader::Options options_in(const QString &cache_dir, bool fetch_over_unreadable_cache = true)
{
    PictureLoader::Options options;
    options.fetch.timeout = 5s;
    options.fetch.ca_bundle = test::HttpsServer::test_ca_bundle();
    options.cache_dir = cache_dir;
    options.fetch_over_unreadable_cache = fetch_over_unreadable_cache;
    return options;
}

// Bytes that are no picture give a null QImage, and that is how the tests tell a failed load from
// a good one.
PreparedPicture decode(const QByteArray &bytes) { return {QImage::fromData(bytes), {}}; }

// A missing file and an empty one both give an empty array, so a test that cares about the
// difference checks for existence itself.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestPictureLoader final : public QObject
{
    Q_OBJECT

private slots:
    // A download goes to the disk cache as it was sent, and only when it makes a picture.
    void only_a_picture_goes_to_the_cache_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("picture");
        QTest::newRow("a PNG") << QStringLiteral("/picture.png") << true;
        QTest::newRow("bytes that are no picture") << QStringLiteral("/garbage.png") << false;
        QTest::newRow("404") << QStringLiteral("/missing.png") << false;
    }

    void only_a_picture_goes_to_the_cache()
    {
        QFETCH(QString, path);
        QFETCH(bool, picture);
        test::PictureServer host(green_picture());
        QTemporaryDir cache;
        Deliveries deliveries;
        PictureLoader loader(options_in(cache.path()), decode, deliveries.sink());
        const QString url = host.address(path.toStdString());
        loader.load(url);
        // A failed load is delivered as well, with a null image; without that, the garbage and 404
        // rows would time out here.
        QTRY_COMPARE(deliveries.count(), 1);

        const LoadedPicture loaded = deliveries.at(0);
        QCOMPARE(loaded.url, url);
        QCOMPARE(loaded.from_disk, false);
        QCOMPARE(!loaded.image.isNull(), picture);
        const QString file = thumbnail_cache_file(url, cache.path());
        QCOMPARE(QFileInfo::exists(file), picture);
        if (picture)
            QCOMPARE(read_all(file), png_bytes());
    }

    // A cache file is the answer without a download, and is marked used; one whose bytes make no picture
    // is downloaded again or taken as no picture, as the loader's user chose.
    void cache_file_before_the_network_data()
    {
        QTest::addColumn<QByteArray>("cached");
        QTest::addColumn<bool>("fetch_over_unreadable");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("from_disk");
        QTest::newRow("a picture") << png_bytes() << true << 0 << true << true;
        QTest::newRow("no picture, downloaded again") << QByteArray("broken") << true << 1 << true << false;
        // With downloading over it turned off, the broken file settles the matter: no request, a
        // null image that still counts as from disk, and the file left as it was.
        QTest::newRow("no picture, left so") << QByteArray("broken") << false << 0 << false << true;
        // A file of no bytes is treated like a broken one, not like a missing picture.
        QTest::newRow("empty, downloaded again") << QByteArray() << true << 1 << true << false;
    }

    void cache_file_before_the_network()
    {
        QFETCH(QByteArray, cached);
        QFETCH(bool, fetch_over_unreadable);
        QFETCH(int, downloads);
        QFETCH(bool, picture);
        QFETCH(bool, from_disk);
        test::PictureServer host(green_picture());
        QTemporaryDir cache;
        const QString url = host.address("/picture.png");
        const QString file = thumbnail_cache_file(url, cache.path());
        QVERIFY(write_cache_file_atomically(file, cached));
        // The file was written a moment ago, so its time has to be set back for the check below to
        // show that the load renewed it.
        const QDateTime long_ago = QDateTime::currentDateTimeUtc().addDays(-20);
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::ReadWrite));
            QVERIFY(old.setFileTime(long_ago, QFileDevice::FileModificationTime));
        }

        Deliveries deliveries;
        PictureLoader loader(options_in(cache.path(), fetch_over_unreadable), decode, deliveries.sink());
        loader.load(url);
        QTRY_COMPARE(deliveries.count(), 1);
        const LoadedPicture loaded = deliveries.at(0);
        QCOMPARE(!loaded.image.isNull(), picture);
        QCOMPARE(loaded.from_disk, from_disk);
        QCOMPARE(host.requests("/picture.png"), downloads);
        // What was taken from the disk stays through the next pruning; a download replaced the file.
        const QDateTime written = QFileInfo(file).lastModified();
        // The 20 days set above would fail this by far; an hour leaves room for a slow run.
        QVERIFY(written.secsTo(QDateTime::currentDateTimeUtc()) < 60 * 60);
        // After a download the file holds the server's bytes; otherwise its content is untouched
        // and only its time has changed.
        QCOMPARE(read_all(file), downloads > 0 ? png_bytes() : cached);
    }

    // A loader with a share of the pool runs that many loads at once and the others after, in turn.
    void loads_beyond_the_share_wait_their_turn()
    {
        test::PictureServer host(green_picture());
        // Held before the first load, so that started downloads pile up at the server and can be
        // counted.
        host.hold();
        QTemporaryDir cache;
        PictureLoader::Options options = options_in(cache.path());
        options.max_parallel = 2;
        Deliveries deliveries;
        PictureLoader loader(options, decode, deliveries.sink());
        for (int i = 0; i < 6; ++i)
            loader.load(host.address("/picture" + std::to_string(i) + ".png"));
        // No answer has gone out yet, so these two fill the share and the other four loads wait.
        // This check passes as soon as it sees two; the peak checked at the end rules out a third
        // that came later.
        QTRY_COMPARE(host.all_requests(), 2);
        host.release();
        QTRY_COMPARE(deliveries.count(), 6);
        QCOMPARE(host.all_requests(), 6);
        QCOMPARE(host.most_at_once(), 2);
        for (int i = 0; i < 6; ++i)
            QVERIFY(!deliveries.at(i).image.isNull());
    }

    // Closing abandons a download under way, waits for it, and nothing is delivered or cached after.
    void close_abandons_the_loads_and_waits_for_them()
    {
        test::PictureServer host(green_picture());
        host.hold();
        QTemporaryDir cache;
        std::atomic<int> delivered{0};
        auto loader = std::make_unique<PictureLoader>(options_in(cache.path()), decode,
                                                      [&delivered](LoadedPicture) { ++delivered; });
        const QString url = host.address("/picture.png");
        loader->load(url);
        // Makes sure the close meets a transfer that has reached the server, not a load still
        // waiting to start.
        QTRY_COMPARE(host.requests("/picture.png"), 1);
        // More than the pool runs at once: those not started are dropped.
        for (int i = 0; i < 3 * picture_download_pool()->maxThreadCount(); ++i)
            loader->load(host.address("/picture.png?n=" + std::to_string(i)));

        QElapsedTimer clock;
        clock.start();
        // Runs the loader's destructor, which is the close under test; the clock measures how long
        // it blocks.
        loader.reset();
        // The host holds its answers for 20 s; the transfers were abandoned, not waited out.
        QVERIFY2(clock.elapsed() < 10000, "the loader waited out the download");
        host.release();
        // Once the pool is idle no task is left that could still deliver or write, so the two
        // checks below are final.
        QVERIFY(picture_download_pool()->waitForDone(10000));
        QCOMPARE(delivered.load(), 0);
        QVERIFY(!QFileInfo::exists(thumbnail_cache_file(url, cache.path())));
    }
};

QTEST_MAIN(TestPictureLoader)
#include "test_picture_loader.moc"
