#include "app/queue_manager.h"
#include "domain/queue_document.h"
#include "domain/queue_item.h"
#include "faults/fault_seed.h"
#include "platform/app_paths.h"
#include "support/shop_records.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <vector>

// SIGKILL at random moments while a real QueueManager takes bursts of changes: whatever moment the
// process dies, queue.json must hold one complete state the queue announced, no older than the last
// state known to be on disk, and a fresh manager must restore it.
//
// The test program runs itself as the child that changes the queue. The child prints, flushed, one line
// per announced state ("STATE <n> <the queue document as one line of JSON>") and one line each time a
// save has finished ("SAVED <n>"); the parent reads them, kills the child and judges the file.

using namespace vorn;

namespace
{
const char *const CHILD_VARIABLE = "VORN_QUEUE_KILL_CHILD";
const char *const BIG_VARIABLE = "VORN_QUEUE_KILL_BIG";

const std::vector<std::string> NAMES = {
    "나이키 덩크 로우 레트로 블랙",      "조던 1 레트로 하이 OG \"시카고\"",
    "뉴발란스 993 메이드 인 USA 그레이", "아디다스 삼바 OG 클라우드 화이트 / 코어 블랙",
    "아식스 젤-카야노 14 크림\\블랙",    "살로몬 XT-6 (블랙) 😀"};
const std::vector<std::string> SIZES = {"230", "235", "240", "250", "260", "270", "FREE", "S", "M", "L (남성)"};
const std::vector<std::string> NOTES = {"페이지 이동",
                                        "'신청 계속' 버튼 클릭",
                                        "보증금 결제 직전",
                                        "대기중..",
                                        "[12:00:00] 보관 신청 완료 - 큐에서 제거",
                                        "줄\n바꿈",
                                        "탭\t문자"};
const std::vector<std::string> ERRORS = {"자동 재로그인 실패", "no such window: target window already closed",
                                         "요소를 찾을 수 없습니다"};
const std::vector<std::string> STATUSES = {STATUS_WAITING, STATUS_IN_PROGRESS, STATUS_COMPLETED, STATUS_STOPPED};

// The queue document as the announced snapshot would be written, on one line.
std::string document_line(const QueueSnapshot &items)
{
    return build_queue_document(items).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void print_line(const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

template <typename T> const T &pick(std::mt19937 &rng, const std::vector<T> &values)
{
    return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)];
}

int between(std::mt19937 &rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

Json random_item(std::mt19937 &rng)
{
    Json variants = Json::array();
    std::string summary;
    int total = 0;
    for (int v = between(rng, 1, 3); v > 0; --v)
    {
        const std::string size = pick(rng, SIZES);
        const int quantity = between(rng, 1, 4);
        variants.push_back(Json{{"size", size},
                                {"quantity", quantity},
                                {"size_index", between(rng, 0, 1) ? Json(between(rng, 1, 12)) : Json()}});
        summary += (summary.empty() ? "" : ", ") + size + " x" + std::to_string(quantity);
        total += quantity;
    }
    Json item{{"id", std::to_string(between(rng, 1000, 9999))},
              {"name", pick(rng, NAMES)},
              {"size", summary},
              {"quantity", total},
              {"variants", variants},
              {"image_url", between(rng, 0, 1) ? Json("https://kream-phinf.pstatic.net/상품.png") : Json()},
              {"product_url", "https://kream.co.kr/products/1"}};
    if (between(rng, 0, 3) == 0)
        item["status"] = pick(rng, STATUSES);
    return item;
}

// One random change through the manager's public operations; indices and uids sometimes miss.
// Returns true when the change wrote the file at once (clear of a non-empty queue).
bool random_change(std::mt19937 &rng, QueueManager &queue)
{
    const int count = queue.count();
    const int index = between(rng, -1, count);
    const std::string uid =
        index >= 0 && index < count ? queue.items().at(std::size_t(index)).queue_uid() : "no-such-uid";
    const std::vector<QueueStatus> statuses{QueueStatus::waiting, QueueStatus::in_progress, QueueStatus::completed,
                                            QueueStatus::stopped};
    int add_weight = count < 3 ? 8 : (count > 25 ? 1 : 3);
    switch (std::discrete_distribution<int>({double(add_weight), 2, 4, 3, 3, 2, 1, 0.3, 1})(rng))
    {
    case 0:
        queue.add_item(vorn::test::item_from_fields(random_item(rng)));
        break;
    case 1:
        queue.remove_at(index);
        break;
    case 2:
        queue.update(uid, {.status = pick(rng, statuses)});
        break;
    case 3:
        queue.update(uid, {.success_delta = between(rng, 0, 1), .failure_delta = between(rng, 0, 2)});
        break;
    case 4:
        queue.update(uid, {.last_log = pick(rng, NOTES)});
        break;
    case 5:
        queue.update(uid, {.last_error = pick(rng, ERRORS)});
        break;
    case 6:
        queue.update(uid, {.last_toast = "현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요."});
        break;
    case 7:
        queue.clear();
        return count > 0;
    default:
        queue.clear_runtime_feedback();
    }
    return false;
}

// Pauses between changes: bursts well inside the 300 ms quiet period, pauses that end right around it
// (the save fires or is pushed back at the last moment) and pauses that let a save happen.
int random_gap(std::mt19937 &rng)
{
    switch (std::discrete_distribution<int>({40, 35, 25})(rng))
    {
    case 0:
        return between(rng, 0, 30);
    case 1:
        return between(rng, 250, 350);
    default:
        return between(rng, 350, 700);
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int BIG_QUEUE_ITEMS = 5000;
#else
constexpr int BIG_QUEUE_ITEMS = 20000;
#endif

// The child: restores the queue of the temporary home and changes it until it is killed.
int run_child(quint32 seed, bool big, int &argc, char **argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
    QCoreApplication app(argc, argv);
    std::mt19937 rng(seed);
    QueueManager queue;
    int state = 0;
    QObject::connect(&queue, &QueueManager::changed, [&state](const QueueSnapshot &items) {
        print_line("STATE " + std::to_string(++state) + " " + document_line(items));
    });
    // The manager's save timer is its only QTimer; a slot connected after the manager's own runs once
    // the deferred save has written the file.
    auto *save_timer = queue.findChild<QTimer *>();
    if (save_timer == nullptr)
        qFatal("the queue has no save timer");
    QObject::connect(save_timer, &QTimer::timeout, [&state] { print_line("SAVED " + std::to_string(state)); });

    const int restored = queue.load_minimal();
    print_line("READY " + std::to_string(restored));

    std::function<void()> step = [&] {
        if (random_change(rng, queue))
            print_line("SAVED " + std::to_string(state));
        QTimer::singleShot(big ? between(rng, 350, 600) : random_gap(rng), step);
    };
    QTimer::singleShot(big ? 400 : random_gap(rng), step);
    QTimer::singleShot(30000, &app, &QCoreApplication::quit); // a parent that forgot it
    return QCoreApplication::exec();
}

struct ChildOutput
{
    std::vector<std::string> states; // states[n - 1] is state n
    int saved = 0;                   // the newest state reported written
    bool ready = false;
};

// Complete lines only: the kill may cut the last one short. A state line of a big queue arrives in many
// pieces, so the search for its end starts where the previous one stopped.
struct LineReader
{
    QByteArray pending;
    qsizetype scanned = 0;

    void take(const QByteArray &bytes, ChildOutput &output)
    {
        pending += bytes;
        qsizetype end = 0;
        while ((end = pending.indexOf('\n', scanned)) >= 0)
        {
            const std::string line = pending.left(end).toStdString();
            pending.remove(0, end + 1);
            scanned = 0;
            if (line.starts_with("STATE "))
            {
                const std::size_t space = line.find(' ', 6);
                output.states.push_back(line.substr(space + 1));
                if (std::stoi(line.substr(6, space - 6)) != int(output.states.size()))
                    qFatal("state lines out of order");
            }
            else if (line.starts_with("SAVED "))
                output.saved = std::max(output.saved, std::stoi(line.substr(6)));
            else if (line.starts_with("READY "))
                output.ready = true;
        }
        scanned = pending.size();
    }
};

// Whether the child holds a file of the storage folder open: QSaveFile's temporary file while a save runs.
bool writing_into(qint64 pid, const QString &folder)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
    {
        const QString target = QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
        if (target.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

Json queue_of(int items, std::mt19937 &rng)
{
    std::vector<Json> list;
    for (int i = 0; i < items; ++i)
    {
        Json item = random_item(rng);
        item["queue_uid"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        item["status"] = pick(rng, STATUSES);
        item["success_count"] = between(rng, 0, 3);
        item["failure_count"] = 0;
        item["last_log"] = "[09:00:00] " + pick(rng, NOTES);
        item["last_error"] = "";
        list.push_back(std::move(item));
    }
    return build_queue_document(list);
}
} // namespace

class TestQueueKill final : public QObject
{
    Q_OBJECT

    quint32 m_seed = 0;
    int m_mid_write_kills = 0;

    // One child run in `home`, killed by `kill_when` (given the child and what it printed so far, true
    // means now), then the checks. `before` is the file as the previous round left it (empty: none).
    void round(const QTemporaryDir &home, quint32 seed, bool big,
               const std::function<bool(QProcess &, const ChildOutput &)> &kill_when, std::string &before)
    {
        const QString storage = home.path() + QStringLiteral("/.vorn/session/storage");
        const QString queue_file = storage + QStringLiteral("/queue.json");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QString::fromLatin1(CHILD_VARIABLE), QString::number(seed));
        if (big)
            env.insert(QString::fromLatin1(BIG_VARIABLE), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(10000));

        ChildOutput output;
        LineReader reader;
        QElapsedTimer bound;
        bound.start();
        // The child restores the queue before it reports ready: for the big queue the longest part.
        while (child.state() == QProcess::Running && bound.elapsed() < 20000 * test::HANG_BOUND_SCALE)
        {
            child.waitForReadyRead(big ? 0 : 1);
            reader.take(child.readAllStandardOutput(), output);
            if (output.ready && kill_when(child, output))
                break;
        }
        QCOMPARE(child.state(), QProcess::Running); // the child never ends by itself
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        reader.take(child.readAllStandardOutput(), output);
        QVERIFY2(output.ready, "the child did not start");

        // Only queue.json: no set-aside copy of an unreadable queue, and no temporary file beyond the
        // finished copy that the save links as queue.json.XXXXXX for the instant before renaming it over
        // queue.json (a kill in that instant leaves it; the sanitizer build's slower calls widen it).
        static const QRegularExpression linked_copy(QStringLiteral(R"(^queue\.json\.[A-Za-z0-9]{6}$)"));
        QStringList left = QDir(storage).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : left.filter(linked_copy))
            QVERIFY(QFile::remove(storage + QLatin1Char('/') + name));
        left.removeIf([](const QString &name) { return linked_copy.match(name).hasMatch(); });
        QVERIFY2(left.isEmpty() || left == QStringList{QStringLiteral("queue.json")}, qPrintable(left.join(u' ')));

        QFile file(queue_file);
        if (!file.exists())
        {
            QVERIFY2(output.saved == 0 && before.empty(), "queue.json vanished after a save");
            return;
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const Json document = Json::parse(bytes.toStdString(), nullptr, false);
        QVERIFY2(!document.is_discarded(), "queue.json does not parse");
        const std::string on_disk = document.dump(-1, ' ', false, Json::error_handler_t::replace);

        // One announced state, not older than the newest one reported written; with nothing written in
        // this round, the previous round's file still counts.
        bool found = output.saved == 0 && on_disk == before;
        for (std::size_t n = std::max(output.saved, 1); !found && n <= output.states.size(); ++n)
            found = output.states[n - 1] == on_disk;
        QVERIFY2(found, qPrintable(QStringLiteral("round seed %1: queue.json is no announced state at or after "
                                                  "state %2 of %3")
                                       .arg(seed)
                                       .arg(output.saved)
                                       .arg(output.states.size())));

        // A fresh manager restores exactly that (from a copy, so its own save leaves the file alone).
        const QString copy = home.path() + QStringLiteral("/restored.json");
        QFile::remove(copy);
        QVERIFY(QFile::copy(queue_file, copy));
        {
            QueueManager fresh(copy);
            QCOMPARE(fresh.load_minimal(), int(document["items"].size()));
            QCOMPARE(document_line(fresh.items()), on_disk);
        }
        QFile::remove(copy);
        before = on_disk;
    }

private slots:
    void initTestCase() { m_seed = test::fault_seed(); }

    // Kills at a moment drawn at random, or just around the end of the quiet period after a change.
    void killed_at_random_moments()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        std::mt19937 rng(m_seed);
        std::string before;
        constexpr int rounds = 32;
        for (int r = 0; r < rounds; ++r)
        {
            const quint32 child_seed = m_seed + quint32(r) * 7919U;
            std::function<bool(QProcess &, const ChildOutput &)> kill_when;
            if (between(rng, 0, 1) == 0)
            {
                const int after_ms = between(rng, 0, 1500);
                auto since = std::make_shared<QElapsedTimer>();
                kill_when = [since, after_ms](QProcess &, const ChildOutput &) {
                    if (!since->isValid())
                        since->start();
                    return since->elapsed() >= after_ms;
                };
            }
            else
            {
                const std::size_t changes = std::size_t(between(rng, 1, 8));
                const int after_ms = between(rng, 270, 340);
                auto since = std::make_shared<QElapsedTimer>();
                kill_when = [since, changes, after_ms](QProcess &, const ChildOutput &output) {
                    if (!since->isValid() && output.states.size() >= changes)
                        since->start();
                    return since->isValid() && since->elapsed() >= after_ms;
                };
            }
            round(home, child_seed, false, kill_when, before);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%d rounds", rounds);
    }

    // A queue of megabytes takes long enough to write that the kill can land inside the write. The
    // sanitizer build restores one some sixty times slower and its calls are slower too: a quarter of
    // the queue keeps the case within its time there and still gives the kill a write to land in.
    void killed_while_writing_a_big_queue()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        std::mt19937 rng(m_seed ^ 0x5bd1e995U);
        const QString storage = home.path() + QStringLiteral("/.vorn/session/storage");
        QVERIFY(QDir().mkpath(storage));
        QFile file(storage + QStringLiteral("/queue.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const std::string bytes = serialise_queue_document(queue_of(BIG_QUEUE_ITEMS, rng));
        QVERIFY(file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()));
        file.close();
        std::string before = Json::parse(bytes).dump(-1, ' ', false, Json::error_handler_t::replace);

        constexpr int rounds = 2;
        for (int r = 0; r < rounds; ++r)
        {
            auto since = std::make_shared<QElapsedTimer>();
            bool mid_write = false;
            const auto kill_when = [&, since](QProcess &child, const ChildOutput &) {
                if (!since->isValid())
                    since->start();
                if (writing_into(child.processId(), storage))
                {
                    mid_write = true;
                    return true;
                }
                return since->elapsed() > 10000;
            };
            round(home, m_seed + 104729U * quint32(r + 1), true, kill_when, before);
            if (QTest::currentTestFailed())
                return;
            m_mid_write_kills += mid_write ? 1 : 0;
        }
        qInfo("%d of %d kills landed inside a write", m_mid_write_kills, rounds);
        QVERIFY(m_mid_write_kills > 0);
    }
};

int main(int argc, char **argv)
{
    bool child = false;
    const quint32 seed = qgetenv(CHILD_VARIABLE).toUInt(&child);
    if (child)
        return run_child(seed, qEnvironmentVariableIsSet(BIG_VARIABLE), argc, argv);
    QCoreApplication app(argc, argv);
    TestQueueKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_queue_kill.moc"
