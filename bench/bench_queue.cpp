// Costs of the storage-sale queue at a realistic worst size: one status update (change, snapshot and
// announcement), one save of the whole file, a restore, and how many saves a burst of changes causes.
#include "app/queue_manager.h"
#include "platform/logger.h"
#include "support/shop_records.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

using namespace std::chrono_literals;
using vorn::Json;
using vorn::QueueManager;

namespace
{
// Three independent measurements, each with a QueueManager and a file of its own. The first two
// pass a save delay of an hour, so that a delayed save cannot fall into a timed loop, and the
// second writes by flushing explicitly. The burst run uses a short delay and a running event loop
// instead, and learns of writes only by watching the file from outside. Results go to standard
// output as name, value and unit.
constexpr int QUEUE_SIZE = 1000;
constexpr auto NEVER = std::chrono::milliseconds(std::chrono::hours(1));

void report(const char *name, double value, const char *unit) { std::printf("%s %.3f %s\n", name, value, unit); }

// Processor time as well as elapsed time, so that figures from a busy machine can still be compared.
double cpu_us() { return double(std::clock()) * 1e6 / CLOCKS_PER_SEC; }

// The fields agree with each other: two of 260 and one of 270 make the quantity of 3. Ids run from
// 100000 to 100999, so every entry is distinct and has an id of the same length.
Json sample_item(int n)
{
    const std::string id = std::to_string(100000 + n);
    return Json{{"id", id},
                {"name", "나이키 덩크 로우 레트로 블랙 화이트 " + id},
                {"size", "260 x2, 270 x1"},
                {"quantity", 3},
                {"variants", Json::array({Json{{"size", "260"}, {"quantity", 2}, {"size_index", 5}},
                                          Json{{"size", "270"}, {"quantity", 1}, {"size_index", 7}}})},
                {"image_url", "https://kream-phinf.pstatic.net/MjAyMzA0MTNfMTYy/" + id + ".png?type=l"},
                {"product_url", "https://kream.co.kr/products/" + id},
                {"last_log", "[12:34:56] 보관판매 신청 진행 중 - 토스트 대기 15초"}};
}

void fill(QueueManager &queue)
{
    for (int n = 0; n < QUEUE_SIZE; ++n)
        queue.add_item(vorn::test::item_from_fields(sample_item(n)));
}

// The items are added without a uid, so the uids that update() needs are read back from the queue,
// in queue order.
std::vector<std::string> uids_of(QueueManager &queue)
{
    std::vector<std::string> uids;
    for (const vorn::QueueItem &item : queue.items())
        uids.push_back(item.queue_uid());
    return uids;
}

struct FileSignature
{
    bool exists = false;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    // Compares all three fields, so a rewrite that leaves the size unchanged still shows through
    // its time.
    bool operator==(const FileSignature &) const = default;
};

FileSignature signature(const QString &path)
{
    // The overloads that take an error code do not throw, so a file that disappears between the
    // check and the two reads cannot end the run.
    std::error_code error;
    const std::filesystem::path file(path.toStdString());
    FileSignature s;
    s.exists = std::filesystem::exists(file, error);
    if (s.exists)
    {
        s.time = std::filesystem::last_write_time(file, error);
        s.size = std::filesystem::file_size(file, error);
    }
    return s;
}

void bench_status_update(const QString &path)
{
    QueueManager queue(path, NEVER);
    fill(queue);
    // A direct receiver that looks at the announced snapshot, as the controller's relay does.
    std::size_t shown = 0;
    QObject::connect(&queue, &QueueManager::changed,
                     [&shown](const vorn::QueueSnapshot &items) { shown += items.size(); });

    constexpr int rounds = 300;
    QElapsedTimer clock;
    clock.start();
    // std::clock() covers all threads of the process, so this figure can exceed the elapsed one if
    // several work at once.
    double cpu_start = cpu_us();
    const std::vector<std::string> uids = uids_of(queue);
    // With 300 rounds and 1,000 entries each update hits a different entry: entry 0 goes to
    // in_progress, entry 1 to waiting, and so on.
    for (int i = 0; i < rounds; ++i)
        queue.update(uids[std::size_t(i % QUEUE_SIZE)],
                     {.status = i % 2 == 0 ? vorn::QueueStatus::in_progress : vorn::QueueStatus::waiting});
    // Nanoseconds per round, then microseconds: 30,000,000 ns over 300 rounds is 100 us.
    report("queue_status_update_1000", double(clock.nsecsElapsed()) / rounds / 1000.0, "us");
    report("queue_status_update_1000_cpu", (cpu_us() - cpu_start) / rounds, "us");

    clock.restart();
    cpu_start = cpu_us();
    for (int i = 0; i < rounds; ++i)
        shown += queue.items().size();
    report("queue_snapshot_1000", double(clock.nsecsElapsed()) / rounds / 1000.0, "us");
    report("queue_snapshot_1000_cpu", (cpu_us() - cpu_start) / rounds, "us");
}

void bench_file_write(const QString &path)
{
    QueueManager queue(path, NEVER);
    fill(queue);
    constexpr int rounds = 40;
    const std::vector<std::string> uids = uids_of(queue);
    qint64 total_ns = 0;
    double total_cpu_us = 0;
    for (int i = 0; i < rounds; ++i)
    {
        // A new text every round gives the flush a change to write. It is made before the clock
        // starts, so that only the flush is timed.
        queue.update(uids[std::size_t(i % QUEUE_SIZE)], {.last_log = "[12:00:00] 쓰기 " + std::to_string(i)});
        QElapsedTimer clock;
        clock.start();
        const double cpu_start = cpu_us();
        queue.flush_pending_save();
        total_ns += clock.nsecsElapsed();
        total_cpu_us += cpu_us() - cpu_start;
    }
    report("queue_file_write_1000", double(total_ns) / rounds / 1e6, "ms");
    report("queue_file_write_1000_cpu", total_cpu_us / rounds / 1000.0, "ms");
    report("queue_file_size_1000", double(QFileInfo(path).size()) / 1024.0, "KiB");

    // A second manager on the same path reads what the last flush left behind. The first one is
    // still alive, but its hour of delay keeps it from saving meanwhile.
    QueueManager restored(path, NEVER);
    QElapsedTimer clock;
    clock.start();
    const int count = restored.load_minimal();
    report("queue_restore_1000", double(clock.nsecsElapsed()) / 1e6, "ms");
    // A wrong count goes to standard error only; the figures are already printed and the run
    // continues.
    if (count != QUEUE_SIZE)
        std::fprintf(stderr, "restore gave %d items\n", count);
}

void bench_burst(const QString &path)
{
    QueueManager queue(path, 300ms);
    fill(queue);
    // Writes the filling out now, before the first signature is taken, so that it is not counted
    // as a write of the burst.
    queue.flush_pending_save();

    int writes = 0;
    qint64 last_change_ms = 0;
    // -1 stands for no write seen yet, because 0 is a possible time.
    qint64 first_write_ms = -1;
    QElapsedTimer clock;
    clock.start();
    FileSignature last = signature(path);
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    // Looks at the file about every millisecond and counts a write when its signature differs from
    // the last one. Changes that fall between two looks count as one.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const FileSignature now = signature(path);
        if (now == last)
            return;
        last = now;
        ++writes;
        if (first_write_ms < 0)
            first_write_ms = clock.elapsed();
    });
    poll.start(1);

    // 100 changes spread over about 100 ms, the way the macro's notes arrive.
    const std::vector<std::string> uids = uids_of(queue);
    int changes = 0;
    QTimer change;
    change.setTimerType(Qt::PreciseTimer);
    QObject::connect(&change, &QTimer::timeout, [&] {
        queue.update(uids[std::size_t(changes % QUEUE_SIZE)], {.last_log = "note " + std::to_string(changes)});
        last_change_ms = clock.elapsed();
        if (++changes == 100)
        {
            // Stops after exactly 100 changes. The 1,200 ms that follow are four times the save
            // delay of 300 ms.
            change.stop();
            // Long enough after the last change for any further write to show.
            QTimer::singleShot(1200, QCoreApplication::instance(), &QCoreApplication::quit);
        }
    });
    change.start(1);
    // Both timers fire only while this loop runs, and it returns before the locals that their
    // lambdas capture by reference go away.
    QCoreApplication::exec();

    report("queue_burst_100_span", double(last_change_ms), "ms");
    report("queue_writes_per_burst_100", writes, "writes");
    // A last change at 110 ms and a first write at 410 ms give 300. A negative value means that a
    // write came during the burst, or that none was seen, in which case the count above is 0.
    report("queue_burst_write_delay", double(first_write_ms - last_change_ms), "ms");
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Keep a thousand "Entry added" lines out of the session log and out of the figures.
    vorn::set_log_level("WARNING");
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // Each measurement gets a separate subfolder, so none starts with a file left by another.
    bench_status_update(folder.filePath(QStringLiteral("status/queue.json")));
    bench_file_write(folder.filePath(QStringLiteral("write/queue.json")));
    bench_burst(folder.filePath(QStringLiteral("burst/queue.json")));
    return 0;
}
