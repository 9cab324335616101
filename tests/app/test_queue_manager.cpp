#include "app/queue_manager.h"
#include "support/shop_records.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using vorn::Json;
using vorn::QueueItemUpdate;
using vorn::QueueManager;
using vorn::QueueStatus;

namespace
{
// Long enough that no deferred save fires during a test that does not wait for one.
constexpr auto NEVER = std::chrono::milliseconds(std::chrono::hours(1));

// main() compares argv[1] with this text to choose the child role, and the parent test passes it
// followed by the file path, so both sides have to use this one constant.
const char *const WRITER_CHILD_ARGUMENT = "--queue-writer-child";
// Shared by both processes: the child refills its queue when the count differs, and the parent
// expects exactly this many items after each kill.
constexpr int WRITER_CHILD_ITEMS = 40;

// Comparing text makes JSON types count as well as values: the number 1 and the string "1" dump
// differently. A failed QCOMPARE can then print both sides.
QString dumped(const Json &value) { return QString::fromStdString(value.dump()); }

// Returned by value, so the uid stays usable after its item has moved or been removed, which
// several tests depend on. at() throws for a bad index.
std::string uid_at(QueueManager &queue, std::size_t index) { return queue.items().at(index).queue_uid(); }

// Leaves out queue_uid and status, so a test using it also relies on the manager filling them in.
Json item(const std::string &id)
{
    return Json{{"id", id}, {"name", "상품 " + id}, {"size", "260 x1"}, {"quantity", 1}};
}

// A file that cannot be opened gives the same empty result as an empty file, so tests that must
// tell these apart ask QFile::exists() as well.
QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The final false turns off parse exceptions: broken text gives a discarded value, which
// killed_writer_leaves_a_complete_file checks for before it looks inside.
Json read_json(const QString &path)
{
    const QByteArray bytes = read_bytes(path);
    return Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

// A failing QVERIFY or QCOMPARE returns from this helper only; the failure is recorded, but the
// calling test goes on. The file is closed on return, so the bytes are in place for the caller's
// next step.
void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList set_aside_files(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("queue.json.corrupt-*")}, QDir::Files, QDir::Name);
}

// Watches the queue file from the event loop and counts each new version of it (a replaced file has a new
// modification time and usually a new size).
class FileWrites final : public QObject
{
public:
    // m_last is initialised by calling signature(), which reads m_path, so m_path must stay
    // declared before m_last. The state at construction is the baseline: a file that already
    // exists is not counted as a write.
    explicit FileWrites(QString path) : m_path(std::move(path)), m_last(signature())
    {
        m_clock.start();
        m_poll.setTimerType(Qt::PreciseTimer);
        // Polling needs a running event loop, so the counts move only while a test waits with
        // qWait() or a QTRY macro. Two writes between two polls count as one.
        connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
        m_poll.start(1);
    }

    int count() const { return m_count; }
    qint64 now_ms() const { return m_clock.elapsed(); }
    qint64 last_write_ms() const { return m_last_write_ms; }

private:
    // A missing file keeps the default time and size, so two looks at a missing file compare equal
    // and do not register as a change.
    struct Signature
    {
        bool exists = false;
        std::filesystem::file_time_type time{};
        std::uintmax_t size = 0;
        bool operator==(const Signature &) const = default;
    };

    // The error_code overloads keep a file system error, such as the file vanishing between two
    // calls, from throwing out of the timer callback.
    Signature signature() const
    {
        std::error_code error;
        const std::filesystem::path file(m_path.toStdString());
        Signature s;
        s.exists = std::filesystem::exists(file, error);
        if (s.exists)
        {
            s.time = std::filesystem::last_write_time(file, error);
            s.size = std::filesystem::file_size(file, error);
        }
        return s;
    }

    // A file that disappears updates m_last without being counted; when it comes back, that
    // appearance counts as one write.
    void poll()
    {
        const Signature now = signature();
        if (now == m_last)
            return;
        m_last = now;
        if (now.exists)
        {
            ++m_count;
            m_last_write_ms = m_clock.elapsed();
        }
    }

    QString m_path;
    Signature m_last;
    QTimer m_poll;
    QElapsedTimer m_clock;
    int m_count = 0;
    // Stays -1 until the first write is seen; otherwise milliseconds since this watcher was
    // constructed.
    qint64 m_last_write_ms = -1;
};

// The child half of killed_writer_leaves_a_complete_file: keeps changing a full queue and saving it with a
// tiny quiet period until it is killed.
int run_writer_child(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QueueManager queue(QString::fromLocal8Bit(argv[2]), 1ms);
    queue.load_minimal();
    if (queue.count() != WRITER_CHILD_ITEMS)
    {
        queue.clear();
        for (int i = 0; i < WRITER_CHILD_ITEMS; ++i)
            queue.add_item(vorn::test::item_from_fields(item(std::to_string(i))));
    }
    queue.flush_pending_save();
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    const std::string padding(2048, 'x');
    for (int turn = 0;; ++turn)
    {
        for (int change = 0; change < 10; ++change)
            queue.update(uid_at(queue, std::size_t((turn + change) % WRITER_CHILD_ITEMS)),
                         {.last_log = "[turn " + std::to_string(turn) + "] " + padding});
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 3)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}
} // namespace

class TestQueueManager final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void file_holds_exact_bytes();
    void burst_of_changes_gives_one_write_after_quiet_period();
    void clear_writes_at_once_and_empty_clear_does_nothing();
    void pending_save_is_written_on_flush_and_destruction();
    void changes_from_worker_thread_save_on_manager_thread();
    void receiver_on_same_thread_may_call_back();
    void add_item_fills_defaults_and_keeps_given_values();
    void add_item_with_unreadable_quantity_changes_nothing();
    void update_counters_adds_deltas();
    void an_update_lands_on_its_own_item_or_none();
    void update_where_changes_the_picked_items_at_once();
    void missing_target_changes_nothing_data();
    void missing_target_changes_nothing();
    void next_item_wraps_and_cursor_resets();
    void update_last_log_prefixes_time_of_day_data();
    void update_last_log_prefixes_time_of_day();
    void clear_runtime_feedback_announces_only_real_changes();
    void snapshots_are_copies();
    void restores_file_with_missing_members();
    void hand_edited_values_round_trip_byte_for_byte();
    void restoring_empty_list_empties_queue();
    void missing_file_restores_nothing();
    void unusable_file_is_set_aside_data();
    void unusable_file_is_set_aside();
    void set_aside_names_never_collide();
    void write_failure_keeps_queue();
    void killed_writer_leaves_a_complete_file();
    void unsettled_payment_keeps_its_status_until_a_verdict_data();
    void unsettled_payment_keeps_its_status_until_a_verdict();
    void unsettled_payment_survives_a_restart_and_is_never_pending();
    void durable_update_is_on_disk_at_once();

private:
    // Usable only once init() has created the folder.
    QString path() const { return m_dir->filePath(QStringLiteral("queue.json")); }

    // Assigning a new folder destroys the previous QTemporaryDir, which by default deletes its
    // folder and everything in it, so no file carries over from one test or row to the next.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// When a check in init() fails, Qt Test skips the test function instead of running it without a
// folder.
void TestQueueManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestQueueManager::file_holds_exact_bytes()
{
    {
        QueueManager queue(path(), NEVER);
        queue.add_item(vorn::test::item_from_fields(
            Json{{"id", "12345"},
                 {"name", "나이키 덩크 로우 \"판다\""},
                 {"size", "260 x2"},
                 {"quantity", 2},
                 {"variants", Json::array({Json{{"size", " 260 "}, {"quantity", "2"}, {"size_index", 3}}})},
                 {"queue_uid", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                 {"image_url", nullptr},
                 {"product_url", "https://kream.co.kr/products/12345"}}));
        queue.add_item(vorn::test::item_from_fields(Json{{"id", 7}, {"queue_uid", "uid-2"}, {"status", "완료"}}));
        QVERIFY(queue.update("0f8fad5b-d9cb-469f-a165-70867728950e", {.last_toast = "잠시 후 다시 시도해주세요"}));
        QVERIFY(queue.update("uid-2", {.last_error = "오류\n둘째 줄"}));
    }
    const QByteArray expected = R"json({
  "version": 1,
  "items": [
    {
      "order": 0,
      "id": "12345",
      "size": "260 x2",
      "quantity": 2,
      "name": "나이키 덩크 로우 \"판다\"",
      "variants": [
        {
          "size": "260",
          "quantity": 2,
          "size_index": 3
        }
      ],
      "queue_uid": "0f8fad5b-d9cb-469f-a165-70867728950e",
      "image_url": null,
      "status": "대기",
      "success_count": 0,
      "failure_count": 0,
      "last_log": "",
      "last_error": ""
    },
    {
      "order": 1,
      "id": 7,
      "size": null,
      "quantity": null,
      "name": null,
      "variants": [
        {
          "size": "",
          "quantity": 1,
          "size_index": null
        }
      ],
      "queue_uid": "uid-2",
      "image_url": null,
      "status": "완료",
      "success_count": 0,
      "failure_count": 0,
      "last_log": "",
      "last_error": "오류\n둘째 줄"
    }
  ]
})json";
    QCOMPARE(read_bytes(path()), expected);
}

void TestQueueManager::burst_of_changes_gives_one_write_after_quiet_period()
{
    constexpr auto quiet = 400ms;
    QueueManager queue(path(), quiet);
    FileWrites writes(path());

    queue.add_item(vorn::test::item_from_fields(item("1")));
    const std::string uid = uid_at(queue, 0);
    for (int i = 1; i < 10; ++i)
    {
        QTest::qWait(10);
        queue.update(uid, {.last_log = "[" + std::to_string(i) + "] 진행"});
    }
    const qint64 last_change = writes.now_ms();
    QCOMPARE(writes.count(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(writes.count(), 1, 5000);
    QVERIFY2(writes.last_write_ms() - last_change >= quiet.count() - 5, "written before the quiet period ended");
    QTest::qWait(3 * int(quiet.count()));
    QCOMPARE(writes.count(), 1);
    QCOMPARE(dumped(read_json(path())["items"][0]["last_log"]), dumped(Json("[9] 진행")));
}

void TestQueueManager::clear_writes_at_once_and_empty_clear_does_nothing()
{
    QueueManager queue(path(), NEVER);
    QSignalSpy changed(&queue, &QueueManager::changed);
    queue.clear();
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFile::exists(path()));

    queue.add_item(vorn::test::item_from_fields(item("1")));
    queue.add_item(vorn::test::item_from_fields(item("2")));
    queue.next_item();
    changed.clear();
    queue.clear();
    QCOMPARE(changed.count(), 1);
    QVERIFY(changed.at(0).at(0).value<vorn::QueueSnapshot>().empty());
    QCOMPARE(dumped(read_json(path())["items"]), dumped(Json::array()));
    QCOMPARE(queue.count(), 0);
    queue.add_item(vorn::test::item_from_fields(item("3")));
    QCOMPARE(queue.next_item().value().product_id(), std::string("3"));
}

void TestQueueManager::pending_save_is_written_on_flush_and_destruction()
{
    {
        QueueManager queue(path(), NEVER);
        queue.add_item(vorn::test::item_from_fields(item("1")));
        QVERIFY(!QFile::exists(path()));
        queue.flush_pending_save();
        QCOMPARE(read_json(path())["items"].size(), std::size_t{1});

        queue.add_item(vorn::test::item_from_fields(item("2")));
        QCOMPARE(read_json(path())["items"].size(), std::size_t{1});
    }
    QCOMPARE(read_json(path())["items"].size(), std::size_t{2});
}

void TestQueueManager::changes_from_worker_thread_save_on_manager_thread()
{
    // Touching the save timer from the worker would make Qt warn and skip the timer.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("[Tt]imer")));
    QueueManager queue(path(), 50ms);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    queue.flush_pending_save();
    QSignalSpy changed(&queue, &QueueManager::changed);
    QSignalSpy counts(&queue, &QueueManager::count_changed);

    std::thread worker([&queue, uid = uid_at(queue, 0)] {
        queue.update(uid, {.status = QueueStatus::in_progress});
        queue.update(uid, {.last_log = "[12:00:00] 작업 중"});
    });
    worker.join();

    QCOMPARE(changed.count(), 2);
    QCOMPARE(counts.count(), 2);
    QCOMPARE(counts.at(1).at(0).toInt(), 1);
    // The worker never writes; the save happens once the manager's thread runs its event loop.
    QCOMPARE(dumped(read_json(path())["items"][0]["status"]), dumped(Json("대기")));
    QTRY_COMPARE(dumped(read_json(path())["items"][0]["last_log"]), dumped(Json("[12:00:00] 작업 중")));
    QCOMPARE(dumped(read_json(path())["items"][0]["status"]), dumped(Json("진행")));
}

void TestQueueManager::receiver_on_same_thread_may_call_back()
{
    QueueManager queue(path(), NEVER);
    int seen_count = -1;
    std::size_t seen_items = 0;
    connect(&queue, &QueueManager::changed, this, [&](const vorn::QueueSnapshot &) {
        seen_count = queue.count();
        seen_items = queue.items().size();
    });
    queue.add_item(vorn::test::item_from_fields(item("1")));
    QCOMPARE(seen_count, 1);
    QCOMPARE(seen_items, std::size_t{1});
}

void TestQueueManager::add_item_fills_defaults_and_keeps_given_values()
{
    QueueManager queue(path(), NEVER);
    Json given = item("1");
    given["queue_uid"] = "given-uid";
    given["status"] = "중단";
    given["success_count"] = 4;
    given["product_url"] = "https://kream.co.kr/products/1";
    const Json before = given;
    QSignalSpy changed(&queue, &QueueManager::changed);

    queue.add_item(vorn::test::item_from_fields(given));
    queue.add_item(vorn::test::item_from_fields(Json{{"id", "2"}, {"size", " 250 "}, {"quantity", 0}}));
    queue.add_item(vorn::test::item_from_fields(Json{{"id", "3"}}));
    QCOMPARE(dumped(given), dumped(before));
    QCOMPARE(changed.count(), 3);

    const Json items = queue.items();
    QCOMPARE(dumped(items[0]["queue_uid"]), dumped(Json("given-uid")));
    QCOMPARE(dumped(items[0]["status"]), dumped(Json("중단")));
    QCOMPARE(dumped(items[0]["success_count"]), dumped(Json(4)));
    QCOMPARE(dumped(items[0]["product_url"]), dumped(Json("https://kream.co.kr/products/1")));
    QCOMPARE(dumped(items[1]["variants"]),
             dumped(Json::parse(R"([{"size": "250", "quantity": 1, "size_index": null}])")));
    for (const char *key : {"status", "success_count", "failure_count", "last_toast", "last_log", "last_error"})
        QVERIFY2(items[1].contains(key), key);
    QCOMPARE(dumped(items[1]["status"]), dumped(Json("대기")));
    const QRegularExpression uuid4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString uid1 = QString::fromStdString(items[1]["queue_uid"].get<std::string>());
    const QString uid2 = QString::fromStdString(items[2]["queue_uid"].get<std::string>());
    QVERIFY2(uuid4.match(uid1).hasMatch(), qPrintable(uid1));
    QVERIFY(uid1 != uid2);

    queue.flush_pending_save();
    const QByteArray file = read_bytes(path());
    QVERIFY(!file.contains("product_url"));
    QVERIFY(!file.contains("last_toast"));
}

void TestQueueManager::add_item_with_unreadable_quantity_changes_nothing()
{
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    QSignalSpy changed(&queue, &QueueManager::changed);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             queue.add_item(vorn::test::item_from_fields(
                                 Json{{"id", "2"}, {"variants", Json::array({Json{{"quantity", "x"}}})}})));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             queue.add_item(vorn::test::item_from_fields(Json{{"id", "3"}, {"quantity", "lots"}})));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, queue.add_item(vorn::test::item_from_fields(Json::array())));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(queue.count(), 1);
}

void TestQueueManager::update_counters_adds_deltas()
{
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(Json{{"id", "1"}, {"success_count", 2}}));
    const std::string uid = uid_at(queue, 0);
    queue.update(uid, {.success_delta = 1, .failure_delta = 3});
    queue.update(uid, {});
    queue.update(uid, {.failure_delta = -1});
    const Json stored = queue.items()[0];
    QCOMPARE(dumped(stored["success_count"]), dumped(Json(3)));
    QCOMPARE(dumped(stored["failure_count"]), dumped(Json(2)));

    // Counters restored from a hand-edited file: unreadable ones count as 0, huge ones do not overflow.
    write_bytes(path(), R"({"items": [{"id": "1", "queue_uid": "u", "success_count": "many",
                            "failure_count": 18446744073709551615}]})");
    QCOMPARE(queue.load_minimal(), 1);
    queue.update("u", {.success_delta = 1, .failure_delta = 1});
    const Json restored = queue.items()[0];
    QCOMPARE(dumped(restored["success_count"]), dumped(Json(1)));
    QCOMPARE(dumped(restored["failure_count"]), dumped(Json(std::numeric_limits<std::int64_t>::max())));
}

// The macro changes its item while the seller may remove or add others from the window: a change finds
// its item by uid alone, so it lands on that item wherever it now stands, and on none once it is gone.
void TestQueueManager::an_update_lands_on_its_own_item_or_none()
{
    QueueManager queue(path(), NEVER);
    for (const char *id : {"A", "B", "C"})
        queue.add_item(vorn::test::item_from_fields(Json{{"id", id}}));
    const std::string uid_b = uid_at(queue, 1);

    queue.remove_at(0); // B now stands where A stood
    QVERIFY(queue.update(uid_b, {.status = QueueStatus::completed, .success_delta = 1, .last_log = "[done]"}));
    Json items = queue.items();
    QCOMPARE(dumped(items[0]["id"]), dumped(Json("B")));
    QCOMPARE(dumped(items[0]["status"]), dumped(Json("완료")));
    QCOMPARE(dumped(items[0]["success_count"]), dumped(Json(1)));
    QCOMPARE(dumped(items[0]["last_log"]), dumped(Json("[done]")));
    QCOMPARE(dumped(items[1]["status"]), dumped(Json("대기")));

    queue.remove_at(0); // B is gone; C stands where B stood
    QSignalSpy changed(&queue, &QueueManager::changed);
    QVERIFY(!queue.update(uid_b, {.status = QueueStatus::stopped, .last_log = "[stopped]"}));
    QVERIFY(!queue.update("", {.status = QueueStatus::stopped}));
    QCOMPARE(changed.count(), 0);
    items = queue.items();
    QCOMPARE(items.size(), std::size_t(1));
    QCOMPARE(dumped(items[0]["status"]), dumped(Json("대기")));
    QCOMPARE(dumped(items[0]["last_log"]), dumped(Json("")));
}

void TestQueueManager::update_where_changes_the_picked_items_at_once()
{
    QueueManager queue(path(), NEVER);
    for (const char *id : {"A", "B", "C"})
        queue.add_item(vorn::test::item_from_fields(Json{{"id", id}}));
    queue.update(uid_at(queue, 1), {.status = QueueStatus::completed});
    QSignalSpy changed(&queue, &QueueManager::changed);

    const auto unfinished = [](const vorn::QueueItem &item) { return !item.is_completed(); };
    QCOMPARE(queue.update_where(unfinished, {.status = QueueStatus::stopped, .last_log = "[stop]"}), 2);
    QCOMPARE(changed.count(), 1);
    const Json items = queue.items();
    QCOMPARE(dumped(items[0]["status"]), dumped(Json("중단")));
    QCOMPARE(dumped(items[1]["status"]), dumped(Json("완료")));
    QCOMPARE(dumped(items[1]["last_log"]), dumped(Json("")));
    QCOMPARE(dumped(items[2]["last_log"]), dumped(Json("[stop]")));

    QCOMPARE(queue.update_where([](const vorn::QueueItem &) { return false; }, {.status = QueueStatus::waiting}), 0);
    QCOMPARE(changed.count(), 1);
}

void TestQueueManager::missing_target_changes_nothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("index");
    // The test queue holds two items, so -1 and 2 are the nearest invalid indexes; the extremes
    // would expose index arithmetic that overflows.
    for (const int index : {-1, 2, INT_MIN, INT_MAX})
        QTest::addRow("remove_at(%d)", index) << QStringLiteral("remove_at") << index;
    QTest::newRow("update of an empty uid") << QStringLiteral("update empty") << 0;
    QTest::newRow("update of an unknown uid") << QStringLiteral("update unknown") << 0;
    QTest::newRow("update of a removed item") << QStringLiteral("update removed") << 0;
}

void TestQueueManager::missing_target_changes_nothing()
{
    QFETCH(QString, operation);
    QFETCH(int, index);
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("gone")));
    const std::string removed_uid = uid_at(queue, 0);
    queue.remove_at(0);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    queue.add_item(vorn::test::item_from_fields(item("2")));
    queue.flush_pending_save();
    QVERIFY(QFile::remove(path()));
    const QString before = dumped(Json(queue.items()));
    QSignalSpy changed(&queue, &QueueManager::changed);
    QSignalSpy counts(&queue, &QueueManager::count_changed);

    const QueueItemUpdate everything{.status = QueueStatus::completed,
                                     .success_delta = 1,
                                     .failure_delta = 1,
                                     .last_toast = "t",
                                     .last_log = "l",
                                     .last_error = "e"};
    const std::map<QString, std::function<void()>> calls{
        {QStringLiteral("remove_at"), [&] { queue.remove_at(index); }},
        {QStringLiteral("update empty"), [&] { QVERIFY(!queue.update("", everything)); }},
        {QStringLiteral("update unknown"), [&] { QVERIFY(!queue.update("no-such-uid", everything)); }},
        {QStringLiteral("update removed"), [&] { QVERIFY(!queue.update(removed_uid, everything)); }}};
    calls.at(operation)();

    QCOMPARE(changed.count(), 0);
    QCOMPARE(counts.count(), 0);
    QCOMPARE(dumped(Json(queue.items())), before);
    queue.flush_pending_save();
    QVERIFY2(!QFile::exists(path()), "a save was scheduled");
}

void TestQueueManager::next_item_wraps_and_cursor_resets()
{
    QueueManager queue(path(), NEVER);
    QVERIFY(!queue.next_item().has_value());
    for (const char *id : {"a", "b", "c"})
        queue.add_item(vorn::test::item_from_fields(item(id)));

    QStringList seen;
    for (int i = 0; i < 4; ++i)
        seen << QString::fromStdString(queue.next_item().value().product_id());
    QCOMPARE(seen, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));

    queue.reset_cursor();
    QCOMPARE(queue.next_item().value().product_id(), std::string("a"));

    queue.next_item(); // the cursor now points at the last item
    queue.remove_at(2);
    QCOMPARE(queue.next_item().value().product_id(), std::string("a"));

    queue.add_item(vorn::test::item_from_fields(item("d"))); // adding leaves the cursor alone
    QCOMPARE(queue.next_item().value().product_id(), std::string("b"));
}

// The value column holds JSON text, quotes included, which the test parses. The rule covered is
// that only a text whose very first character is "[" is left alone; a leading blank is enough to
// get the time prefix.
void TestQueueManager::update_last_log_prefixes_time_of_day_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    const QString time = QStringLiteral("\\[\\d{2}:\\d{2}:\\d{2}\\] ");
    QTest::newRow("bracketed text unchanged")
        << R"("[09:15:02] 보관신청 완료")" << QStringLiteral("^\\[09:15:02\\] 보관신청 완료$");
    QTest::newRow("bracket alone unchanged") << R"("[")" << QStringLiteral("^\\[$");
    QTest::newRow("plain text prefixed") << R"("토스트 대기 중")" << QStringLiteral("^%1토스트 대기 중$").arg(time);
    QTest::newRow("leading blank prefixed") << R"(" [x]")" << QStringLiteral("^%1 \\[x\\]$").arg(time);
    // An empty text given to update() is stored as the bare prefix, including its trailing space,
    // so it does not empty the log the way clear_runtime_feedback() does.
    QTest::newRow("empty text prefixed") << R"("")" << QStringLiteral("^%1$").arg(time);
}

void TestQueueManager::update_last_log_prefixes_time_of_day()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    queue.update(uid_at(queue, 0), {.last_log = Json::parse(value.toStdString()).get<std::string>()});
    const QString stored = QString::fromStdString(queue.items()[0].last_log());
    QVERIFY2(QRegularExpression(expected).match(stored).hasMatch(), qPrintable(stored));
}

void TestQueueManager::clear_runtime_feedback_announces_only_real_changes()
{
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    queue.add_item(vorn::test::item_from_fields(item("2")));
    QSignalSpy changed(&queue, &QueueManager::changed);
    queue.clear_runtime_feedback();
    QCOMPARE(changed.count(), 0);

    queue.update(uid_at(queue, 1), {.status = QueueStatus::completed,
                                    .success_delta = 2,
                                    .failure_delta = 5,
                                    .last_toast = "toast",
                                    .last_log = "[1] log",
                                    .last_error = "error"});
    changed.clear();
    queue.clear_runtime_feedback();
    QCOMPARE(changed.count(), 1);
    const Json cleared = changed.at(0).at(0).value<vorn::QueueSnapshot>()[1];
    QCOMPARE(dumped(cleared["failure_count"]), dumped(Json(0)));
    QCOMPARE(dumped(cleared["last_toast"]), dumped(Json("")));
    QCOMPARE(dumped(cleared["last_log"]), dumped(Json("")));
    QCOMPARE(dumped(cleared["last_error"]), dumped(Json("")));
    QCOMPARE(dumped(cleared["success_count"]), dumped(Json(2)));
    QCOMPARE(dumped(cleared["status"]), dumped(Json("완료")));

    queue.clear_runtime_feedback();
    QCOMPARE(changed.count(), 1);
}

void TestQueueManager::snapshots_are_copies()
{
    QueueManager queue(path(), NEVER);
    QSignalSpy changed(&queue, &QueueManager::changed);
    queue.add_item(vorn::test::item_from_fields(
        Json{{"id", "1"}, {"variants", Json::array({Json{{"size", "240"}, {"quantity", 1}}})}}));
    const QString stored = dumped(Json(queue.items()));

    vorn::QueueSnapshot snapshot = queue.items();
    snapshot[0].set_status(QueueStatus::completed);
    snapshot[0].add_to_counters(99, 0);
    snapshot.clear();
    vorn::QueueSnapshot announced = changed.at(0).at(0).value<vorn::QueueSnapshot>();
    announced[0].set_last_toast("999");
    std::optional<vorn::QueueItem> next = queue.next_item();
    next->set_last_error("1");

    QCOMPARE(dumped(Json(queue.items())), stored);
}

void TestQueueManager::restores_file_with_missing_members()
{
    write_bytes(path(), R"({"version": 1, "items": [
        {"order": 0, "id": "A1"},
        {"name": "no id"},
        {"id": "B2", "name": "둘째", "size": "270 x2", "quantity": 2, "status": "중단", "last_toast": "old",
         "variants": [{"size": "270", "quantity": 2, "size_index": 4}], "queue_uid": "uid-b", "success_count": 1}
    ]})");
    QueueManager queue(path(), 20ms);
    queue.add_item(vorn::test::item_from_fields(item("replaced")));
    queue.next_item();
    QSignalSpy changed(&queue, &QueueManager::changed);
    QSignalSpy counts(&queue, &QueueManager::count_changed);

    QCOMPARE(queue.load_minimal(), 2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(counts.at(0).at(0).toInt(), 2);
    const Json items = queue.items();
    QCOMPARE(dumped(items[0]["name"]), dumped(Json("A1")));
    QCOMPARE(dumped(items[0]["size"]), dumped(Json("FREE")));
    QCOMPARE(dumped(items[0]["quantity"]), dumped(Json(1)));
    QCOMPARE(dumped(items[0]["variants"]), dumped(Json::parse(R"([{"size": "", "quantity": 1, "size_index": null}])")));
    QCOMPARE(dumped(items[0]["status"]), dumped(Json("대기")));
    QCOMPARE(dumped(items[1]["status"]), dumped(Json("중단")));
    QCOMPARE(dumped(items[1]["last_toast"]), dumped(Json("")));
    QCOMPARE(dumped(items[1]["queue_uid"]), dumped(Json("uid-b")));
    QCOMPARE(dumped(items[1]["success_count"]), dumped(Json(1)));
    QCOMPARE(queue.next_item().value().product_id(), std::string("A1"));

    // The restore schedules a save that rewrites the file in its normal form.
    QTRY_VERIFY(read_json(path())["items"][0].contains("queue_uid"));
    QCOMPARE(read_json(path())["items"].size(), std::size_t{2});
    QVERIFY(set_aside_files(m_dir->path()).isEmpty());
}

// A seller's hand edit leaves values of any type in the members the program only reads or counts; the
// file is written back exactly as it was, and a change touches only its own member.
void TestQueueManager::hand_edited_values_round_trip_byte_for_byte()
{
    const QByteArray edited = R"json({
  "version": 1,
  "items": [
    {
      "order": 0,
      "id": 7,
      "size": "260 x2",
      "quantity": "2",
      "name": "덩크 로우 \"판다\"",
      "variants": [
        {
          "size": "260",
          "quantity": 2,
          "size_index": "3"
        }
      ],
      "queue_uid": "uid-a",
      "image_url": false,
      "status": "완료 ",
      "success_count": "many",
      "failure_count": 18446744073709551615,
      "last_log": 12,
      "last_error": null,
      "payment_sent_at": true
    },
    {
      "order": 1,
      "id": "B2",
      "size": "FREE",
      "quantity": null,
      "name": "둘째",
      "variants": [
        {
          "size": "",
          "quantity": 1,
          "size_index": null
        }
      ],
      "queue_uid": "uid-b",
      "image_url": "https://kream-phinf.pstatic.net/b2.png",
      "status": null,
      "success_count": 2.5,
      "failure_count": -3,
      "last_log": [],
      "last_error": "오류"
    }
  ]
})json";
    write_bytes(path(), edited);
    {
        QueueManager queue(path(), NEVER);
        QCOMPARE(queue.load_minimal(), 2);
        queue.flush_pending_save();
        QCOMPARE(read_bytes(path()), edited);

        QVERIFY(queue.update_durably("uid-b", {.last_error = "새 오류"}));
        QVERIFY(queue.update_durably("uid-a", {.status = QueueStatus::in_progress}));
    }
    QByteArray changed = edited;
    changed.replace(R"("last_error": "오류")", R"("last_error": "새 오류")");
    changed.replace(R"("status": "완료 ")", R"("status": "진행")");
    QCOMPARE(read_bytes(path()), changed);
}

void TestQueueManager::restoring_empty_list_empties_queue()
{
    write_bytes(path(), R"({"version": 1, "items": []})");
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    QSignalSpy changed(&queue, &QueueManager::changed);
    QCOMPARE(queue.load_minimal(), 0);
    QCOMPARE(queue.count(), 0);
    QCOMPARE(changed.count(), 1);
    QVERIFY(set_aside_files(m_dir->path()).isEmpty());
}

void TestQueueManager::missing_file_restores_nothing()
{
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    QFile::remove(path());
    QSignalSpy changed(&queue, &QueueManager::changed);
    QCOMPARE(queue.load_minimal(), 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(queue.count(), 1);
}

// The rows cover text that does not parse, JSON of the wrong shape, quantities that cannot be
// converted, and input that is too deep or too large.
void TestQueueManager::unusable_file_is_set_aside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << QByteArray(R"({"version": 1, "items": [{"id": "1", "name": "나이)");
    QTest::newRow("not JSON") << QByteArray("version=1\nitems=\n");
    QTest::newRow("top level is a list") << QByteArray(R"([{"id": "1"}])");
    QTest::newRow("items is not a list") << QByteArray(R"({"version": 1, "items": {"id": "1"}})");
    QTest::newRow("unreadable variant quantity")
        << QByteArray(R"({"items": [{"id": "1", "variants": [{"size": "260", "quantity": "two"}]}]})");
    // This is a valid JSON number, but far outside the range of an integer.
    QTest::newRow("unreadable item quantity") << QByteArray(R"({"items": [{"id": "1", "quantity": 1.5e300}]})");
    // The first three bytes encode a UTF-16 surrogate, which UTF-8 forbids, and 0xFF cannot occur
    // in UTF-8 at all.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"items\": [{\"id\": \"1\", \"name\": \"\xed\xa0\x80\xff\"}]}");
    // The brackets balance, so this is not a syntax error; code that handled such nesting
    // recursively could run out of stack.
    QTest::newRow("nested far too deep") << (QByteArray(R"({"items": [{"id": "1", "name": )") + QByteArray(50000, '[') +
                                             QByteArray(50000, ']') + "}]}");
    // The trailing blanks are legal JSON whitespace and the item itself would load, so the size
    // alone, a little over 65 MiB, must cause the rejection.
    QTest::newRow("larger than any queue")
        << (QByteArray(R"({"items": [{"id": "1"}]})") + QByteArray(65 * 1024 * 1024, ' '));
}

void TestQueueManager::unusable_file_is_set_aside()
{
    QFETCH(QByteArray, content);
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("kept")));
    write_bytes(path(), content);
    const QString before = dumped(Json(queue.items()));
    QSignalSpy changed(&queue, &QueueManager::changed);

    QCOMPARE(queue.load_minimal(), 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(dumped(Json(queue.items())), before);

    const QStringList aside = set_aside_files(m_dir->path());
    QCOMPARE(aside.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^queue\\.json\\.corrupt-\\d{8}_\\d{6}$")).match(aside[0]).hasMatch(),
             qPrintable(aside[0]));
    QVERIFY(!QFile::exists(path()));

    // The next save writes a new file and leaves the damaged one as it was.
    queue.flush_pending_save();
    QCOMPARE(read_json(path())["items"][0]["id"].get<std::string>(), std::string("kept"));
    QVERIFY(read_bytes(m_dir->filePath(aside[0])) == content);
}

void TestQueueManager::set_aside_names_never_collide()
{
    QueueManager queue(path(), NEVER);
    for (int i = 0; i < 3; ++i)
    {
        // Three loads in quick succession usually fall within the same second, where a stamp made
        // of date and time alone would repeat.
        write_bytes(path(), "damaged " + QByteArray::number(i));
        QCOMPARE(queue.load_minimal(), 0);
    }
    const QStringList aside = set_aside_files(m_dir->path());
    QCOMPARE(aside.size(), 3);
    QSet<QByteArray> contents;
    for (const QString &name : aside)
        contents.insert(read_bytes(m_dir->filePath(name)));
    // Counting distinct contents as well as names shows that no earlier damaged file was
    // overwritten by a later one.
    QCOMPARE(contents.size(), 3);
}

void TestQueueManager::write_failure_keeps_queue()
{
    // A regular file where the queue's folder should be makes every write fail.
    const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
    write_bytes(blocker, "not a folder");
    QueueManager queue(blocker + QStringLiteral("/queue.json"), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    queue.flush_pending_save();
    queue.update(uid_at(queue, 0), {.status = QueueStatus::in_progress});
    queue.flush_pending_save();
    QCOMPARE(queue.count(), 1);
    QCOMPARE(queue.items()[0].status_text(), std::string("진행"));
    QCOMPARE(read_bytes(blocker), QByteArray("not a folder"));
}

void TestQueueManager::killed_writer_leaves_a_complete_file()
{
    for (int round = 0; round < 6; ++round)
    {
        QProcess child;
        // The child's error output goes straight to this test's own, while its standard output
        // stays readable here for the "ready" line.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same executable; main() sees the argument and runs the writer loop instead
        // of the tests. path() is the same in every round, so each child continues from the file
        // left by the last one.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(WRITER_CHILD_ARGUMENT), path()});
        QVERIFY(child.waitForStarted());
        // Waits in steps of 50 ms, for up to 20 seconds, until the child has written something.
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.waitForReadyRead(50), 20000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));

        // Between 20 and 269 ms, so that the kills hit different points of the child's cycle of
        // changes and saves.
        QTest::qWait(20 + int(QRandomGenerator::global()->bounded(250)));
        // kill() ends the process without running destructors, so no final flush can tidy up the
        // file.
        child.kill();
        QVERIFY(child.waitForFinished());
        // A normal exit would mean that the child left its endless loop by itself and the round
        // had tested nothing.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const Json document = read_json(path());
        QVERIFY2(!document.is_discarded(), "the queue file does not parse");
        QCOMPARE(document["items"].size(), std::size_t(WRITER_CHILD_ITEMS));
        for (const Json &entry : document["items"])
            QVERIFY(entry["queue_uid"].is_string() && entry["variants"].size() == 1);
    }
    // A file set aside would mean that in one of the rounds the child had found its predecessor's
    // file unusable.
    QVERIFY(set_aside_files(m_dir->path()).isEmpty());
}

void TestQueueManager::unsettled_payment_keeps_its_status_until_a_verdict_data()
{
    // The status travels as an int and is cast back to QueueStatus in the test. Without a verdict
    // all three statuses must leave the item at "확인 필요"; with one, the new status goes through.
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("verdict");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a turn's end") << int(QueueStatus::waiting) << false << QStringLiteral("확인 필요");
    QTest::newRow("a turn's start") << int(QueueStatus::in_progress) << false << QStringLiteral("확인 필요");
    QTest::newRow("a stop") << int(QueueStatus::stopped) << false << QStringLiteral("확인 필요");
    QTest::newRow("the site's confirmation") << int(QueueStatus::completed) << true << QStringLiteral("완료");
    QTest::newRow("the seller puts it back") << int(QueueStatus::waiting) << true << QStringLiteral("대기");
}

void TestQueueManager::unsettled_payment_keeps_its_status_until_a_verdict()
{
    QFETCH(int, status);
    QFETCH(bool, verdict);
    QFETCH(QString, expected);
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    const std::string uid = uid_at(queue, 0);
    QVERIFY(queue.update(uid, {.status = QueueStatus::needs_check,
                               .last_error = "결제 결과 미확인",
                               .payment_sent_at = "2026-12-18T09:00:03+09:00",
                               .settles_payment = true}));
    QVERIFY(!queue.items()[0].is_pending());

    queue.clear_runtime_feedback(); // a run's end: the reason stays for the seller
    QCOMPARE(queue.items()[0].last_error(), std::string("결제 결과 미확인"));

    QVERIFY(queue.update(uid, {.status = static_cast<QueueStatus>(status), .settles_payment = verdict}));
    QCOMPARE(QString::fromStdString(queue.items()[0].status_text()), expected);
}

void TestQueueManager::unsettled_payment_survives_a_restart_and_is_never_pending()
{
    // The first item has no payment_sent_at member; it must load as an ordinary pending item and
    // be written back without gaining one.
    const QByteArray older = R"({"version": 1, "items": [
        {"id": "A1", "queue_uid": "uid-a", "status": "대기"},
        {"id": "B2", "queue_uid": "uid-b", "status": "확인 필요", "last_error": "결제 응답 없음",
         "payment_sent_at": "2026-12-18T09:00:03+09:00"}
    ]})";
    write_bytes(path(), older);
    QueueManager queue(path(), NEVER);
    QCOMPARE(queue.load_minimal(), 2);
    const vorn::QueueSnapshot items = queue.items();
    QVERIFY(items[0].is_pending());
    QVERIFY(!items[0].needs_check());
    QVERIFY(items[1].needs_check());
    QVERIFY(!items[1].is_pending());
    QCOMPARE(items[1].payment_sent_at(), std::string("2026-12-18T09:00:03+09:00"));

    // Nothing was changed after loading; the restore itself scheduled the save that is written
    // here.
    queue.flush_pending_save();
    const Json written = read_json(path());
    QVERIFY(!written["items"][0].contains("payment_sent_at")); // items without one keep their bytes
    QCOMPARE(dumped(written["items"][1]["status"]), dumped(Json("확인 필요")));
    QCOMPARE(dumped(written["items"][1]["payment_sent_at"]), dumped(Json("2026-12-18T09:00:03+09:00")));
    // The record follows the members every version writes.
    QCOMPARE(QString::fromStdString(std::prev(written["items"][1].end()).key()), QStringLiteral("payment_sent_at"));
}

void TestQueueManager::durable_update_is_on_disk_at_once()
{
    QueueManager queue(path(), NEVER);
    queue.add_item(vorn::test::item_from_fields(item("1")));
    QVERIFY(queue.update_durably(uid_at(queue, 0), {.status = QueueStatus::needs_check, .settles_payment = true}));
    QCOMPARE(dumped(read_json(path())["items"][0]["status"]), dumped(Json("확인 필요")));
    QVERIFY(!queue.update_durably("no such uid", {.status = QueueStatus::waiting}));

    const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
    write_bytes(blocker, "not a folder");
    QueueManager unwritable(blocker + QStringLiteral("/queue.json"), NEVER);
    unwritable.add_item(vorn::test::item_from_fields(item("1")));
    QVERIFY(!unwritable.update_durably(uid_at(unwritable, 0), {.status = QueueStatus::needs_check}));
}

int main(int argc, char **argv)
{
    // This must come before the application object below, because run_writer_child() creates its
    // own and a process may have only one. Requiring three arguments ensures that the path in
    // argv[2] is there.
    if (argc >= 3 && std::string_view(argv[1]) == WRITER_CHILD_ARGUMENT)
        return run_writer_child(argc, argv);
    QCoreApplication application(argc, argv);
    TestQueueManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_queue_manager.moc"
