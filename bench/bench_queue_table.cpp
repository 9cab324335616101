// The queue table at a realistic worst size: a queue of 1,000 items whose thumbnails are all in memory,
// redrawn after one status change. Reports the whole change (queue update, snapshot, announcement and
// rebuild), the rebuild alone from a ready snapshot, and the snapshot copy alone.
#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "browser/browser_manager.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "platform/logger.h"
#include "support/measure.h"
#include "support/offline_controller.h"
#include "support/shop_records.h"
#include "ui/queue_table.h"
#include "ui/queue_thumbnail_downloader.h"
#include "ui/thumbnail_cache.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using vorn::Json;

namespace
{
// Prepares a disk cache and a full queue in a temporary home, then drives a visible table through
// its costs one at a time. The first rebuild pulls the pictures from disk, and the program waits
// for all of them before it times anything else. After that come whole status changes through the
// queue, rebuilds from one fixed snapshot, bare snapshot copies and repaints. Medians keep a
// single slow round from deciding a figure, and the status change also reports its maximum.
constexpr int QUEUE_SIZE = 1000;
constexpr int ROUNDS = 40;

void report(const char *name, double value, const char *unit) { std::printf("%s %.3f %s\n", name, value, unit); }

double cpu_ms() { return double(std::clock()) * 1e3 / CLOCKS_PER_SEC; }

// The one source of picture addresses: the queue items and the cache files both use it. If the two
// differed, the table would look for files that fill_disk_cache() never wrote.
QString picture_url(int n)
{
    return QStringLiteral("https://kream-phinf.pstatic.net/MjAyMzA0MTNfMTYy/%1.png?type=l").arg(100000 + n);
}

// Every fourth item is "완료", which makes 250 of the 1,000, so the table draws rows of both
// statuses.
Json sample_item(int n)
{
    const std::string id = std::to_string(100000 + n);
    return Json{{"id", id},
                {"name", "나이키 덩크 로우 레트로 블랙 화이트 " + id},
                {"size", "260 x2, 270 x1"},
                {"quantity", 3},
                {"variants", Json::array({Json{{"size", "260"}, {"quantity", 2}, {"size_index", 5}},
                                          Json{{"size", "270"}, {"quantity", 1}, {"size_index", 7}}})},
                {"image_url", picture_url(n).toStdString()},
                {"product_url", "https://kream.co.kr/products/" + id},
                {"status", n % 4 == 0 ? "완료" : "대기"},
                {"last_log", "[12:34:56] 보관판매 신청 진행 중 - 토스트 대기 15초"},
                {"last_error", "재고 부족"}};
}

// Every picture in the disk cache, so that the first rebuild brings them all into memory.
void fill_disk_cache()
{
    // The picture is encoded once and the same bytes are stored a thousand times under different
    // names, which keeps the preparation short while each row still has a file of its own.
    QImage image(500, 500, QImage::Format_RGB32);
    image.fill(QColor(0x44, 0x88, 0xcc));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    for (int n = 0; n < QUEUE_SIZE; ++n)
        vorn::write_cache_file_atomically(vorn::thumbnail_cache_file(picture_url(n)), png);
}

} // namespace

int main(int argc, char **argv)
{
    // A private data folder, so that the figures never touch the user's queue or thumbnails.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    vorn::set_log_level("WARNING");
    vorn::paths::ensure_directories();
    fill_disk_cache();

    auto offline = std::make_unique<vorn::test::OfflineController>();
    vorn::MainController *controller = offline->controller.get();
    vorn::QueueManager &queue = controller->get_queue_manager();

    vorn::QueueTable table(*controller, nullptr);
    table.resize(1600, 900);
    table.show();
    for (int n = 0; n < QUEUE_SIZE; ++n)
        queue.add_item(vorn::test::item_from_fields(sample_item(n)));
    // The table joins now: the filling above would otherwise cost a thousand rebuilds.
    QObject::connect(controller, &vorn::MainController::queue_changed, &table, &vorn::QueueTable::rebuild);

    int loaded = 0;
    QObject::connect(table.findChild<vorn::QueueThumbnailDownloader *>(), &vorn::QueueThumbnailDownloader::finished,
                     [&loaded] { ++loaded; });
    QElapsedTimer clock;
    clock.start();
    table.rebuild(queue.items());
    report("queue_table_first_rebuild_from_disk_cache_1000", double(clock.nsecsElapsed()) / 1e6, "ms");
    // The disk cache is read in the background; the figures below start once every picture is in memory.
    while (loaded < QUEUE_SIZE)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    report("queue_table_all_thumbnails_in_memory_1000", double(clock.nsecsElapsed()) / 1e6, "ms");

    std::vector<std::string> uids;
    for (const vorn::QueueItem &item : queue.items())
        uids.push_back(item.queue_uid());
    std::vector<double> change_ms;
    std::vector<double> change_cpu_ms;
    for (int i = 0; i < ROUNDS; ++i)
    {
        clock.restart();
        const double cpu_start = cpu_ms();
        queue.update(uids[std::size_t((i * 37) % QUEUE_SIZE)],
                     {.status = i % 2 == 0 ? vorn::QueueStatus::in_progress : vorn::QueueStatus::waiting});
        change_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        change_cpu_ms.push_back(cpu_ms() - cpu_start);
        QApplication::processEvents();
    }
    report("queue_table_status_change_1000", vorn::test::median(change_ms), "ms");
    report("queue_table_status_change_1000_max", *std::max_element(change_ms.begin(), change_ms.end()), "ms");
    report("queue_table_status_change_1000_cpu", vorn::test::median(change_cpu_ms), "ms");

    const vorn::QueueSnapshot snapshot = queue.items();
    std::vector<double> rebuild_ms;
    std::vector<double> rebuild_cpu_ms;
    for (int i = 0; i < ROUNDS; ++i)
    {
        clock.restart();
        const double cpu_start = cpu_ms();
        table.rebuild(snapshot);
        rebuild_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        rebuild_cpu_ms.push_back(cpu_ms() - cpu_start);
        QApplication::processEvents();
    }
    report("queue_table_rebuild_1000", vorn::test::median(rebuild_ms), "ms");
    report("queue_table_rebuild_1000_cpu", vorn::test::median(rebuild_cpu_ms), "ms");

    std::vector<double> snapshot_ms;
    std::vector<double> snapshot_cpu_ms;
    std::size_t copied = 0;
    for (int i = 0; i < ROUNDS; ++i)
    {
        clock.restart();
        const double cpu_start = cpu_ms();
        copied += queue.items().size();
        snapshot_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        snapshot_cpu_ms.push_back(cpu_ms() - cpu_start);
    }
    report("queue_table_snapshot_copy_1000", vorn::test::median(snapshot_ms), "ms");
    report("queue_table_snapshot_copy_1000_cpu", vorn::test::median(snapshot_cpu_ms), "ms");
    if (copied != std::size_t{QUEUE_SIZE} * ROUNDS)
        std::fprintf(stderr, "snapshots held %zu items\n", copied);

    // The first paint after a rebuild, which the seller waits for as well.
    std::vector<double> paint_ms;
    for (int i = 0; i < 10; ++i)
    {
        table.rebuild(snapshot);
        clock.restart();
        table.repaint();
        paint_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    report("queue_table_repaint_after_rebuild_1000", vorn::test::median(paint_ms), "ms");

    QObject::disconnect(controller, nullptr, &table, nullptr);
    queue.clear();
    offline.reset();
    return 0;
}
