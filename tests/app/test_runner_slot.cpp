#include "app/macro/runner_slot.h"
#include "app/queue_manager.h"
#include "support/json_compare.h"
#include "support/shop_records.h"
#include "support/test_support.h"

#include <QDir>
#include <QTest>

using namespace vorn;

Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<std::string>)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(vorn::FormStage)

namespace
{
test::JsonCell parsed(const char *text) { return {Json::parse(text)}; }
test::JsonCell cell(Json value) { return {std::move(value)}; }

// Items are built from JSON text so that a row can choose the stored type, such as an id of 20
// against "20".
QueueItem stored_item(const char *text) { return QueueItem::from_restored(Json::parse(text)); }

// A uid of nullopt makes a slot without a uid. initial_index is the position the item had when the
// slot opened, which the lookup uses as its last resort.
RunnerSlot slot_of(const std::string &pid, int total, std::optional<std::string> uid, int initial_index)
{
    RunnerSlot slot;
    slot.pid = pid;
    slot.total_quantity = total;
    slot.queue_uid = std::move(uid);
    slot.initial_index = initial_index;
    return slot;
}
} // namespace

class TestRunnerSlot final : public QObject
{
    Q_OBJECT

private slots:
    void stage_labels_data()
    {
        QTest::addColumn<FormStage>("task");
        QTest::addColumn<std::string>("label");
        QTest::newRow("1") << FormStage::fill_sizes << std::string("페이지 이동");
        QTest::newRow("2") << FormStage::press_continue << std::string("'신청 계속' 버튼 클릭");
        QTest::newRow("3") << FormStage::pay << std::string("보증금 결제 직전");
        QTest::newRow("0") << static_cast<FormStage>(0) << std::string("-");
        QTest::newRow("4") << static_cast<FormStage>(4) << std::string("-");
    }

    void stage_labels()
    {
        QFETCH(FormStage, task);
        QFETCH(std::string, label);
        QCOMPARE(stage_label(task), label);
    }

    void whole_numbers_data()
    {
        QTest::addColumn<test::JsonCell>("value");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("null") << cell(Json()) << std::optional<int>();
        QTest::newRow("integer") << cell(Json(3)) << std::optional<int>(3);
        QTest::newRow("negative") << cell(Json(-2)) << std::optional<int>(-2);
        QTest::newRow("fraction cut toward zero") << cell(Json(2.9)) << std::optional<int>(2);
        QTest::newRow("negative fraction") << cell(Json(-2.9)) << std::optional<int>(-2);
        QTest::newRow("text with blanks and sign") << cell(Json(" +7 ")) << std::optional<int>(7);
        QTest::newRow("empty text") << cell(Json("")) << std::optional<int>();
        QTest::newRow("fraction text") << cell(Json("2.5")) << std::optional<int>();
        QTest::newRow("word") << cell(Json("two")) << std::optional<int>();
        QTest::newRow("true") << cell(Json(true)) << std::optional<int>(1);
        QTest::newRow("list") << cell(Json::array({1})) << std::optional<int>();
        QTest::newRow("beyond int") << cell(Json(9999999999LL)) << std::optional<int>();
    }

    void whole_numbers()
    {
        QFETCH(test::JsonCell, value);
        QFETCH(std::optional<int>, expected);
        QCOMPARE(try_int(value.json), expected);
    }

    void run_variants_data()
    {
        QTest::addColumn<test::JsonCell>("item");
        QTest::addColumn<test::JsonCell>("variants");
        QTest::addColumn<int>("total");

        QTest::newRow("listed variants, trimmed, size_index kept")
            << parsed(R"({"variants": [{"size": " 240 ", "quantity": "2", "size_index": 2},
                                        {"size": "250", "quantity": 1.7, "size_index": "3"}]})")
            << parsed(
                   R"([{"size": "240", "quantity": 2, "size_index": 2}, {"size": "250", "quantity": 1, "size_index": "3"}])")
            << 3;
        QTest::newRow("zero, negative, unreadable and non-object entries dropped")
            << parsed(R"({"variants": [{"size": "230", "quantity": 0}, {"size": "235", "quantity": -1},
                                        {"size": "240", "quantity": "x"}, "250", {"size": "260", "quantity": 4}],
                          "quantity": 9})")
            << parsed(R"([{"size": "260", "quantity": 4, "size_index": null}])") << 4;
        QTest::newRow("nothing left: the item's own size and quantity")
            << parsed(R"({"variants": [{"size": "230", "quantity": 0}], "size": " FREE ", "quantity": 3,
                          "size_index": 1})")
            << parsed(R"([{"size": "FREE", "quantity": 3, "size_index": 1}])") << 3;
        QTest::newRow("no variants, quantity 0 becomes 1")
            << parsed(R"({"size": "270", "quantity": 0})")
            << parsed(R"([{"size": "270", "quantity": 1, "size_index": null}])") << 1;
        QTest::newRow("no variants, no size, no quantity")
            << parsed(R"({"id": "1"})") << parsed(R"([{"size": "", "quantity": 1, "size_index": null}])") << 1;
        QTest::newRow("variants not a list")
            << parsed(R"({"variants": {"size": "230"}, "size": "230", "quantity": "2"})")
            << parsed(R"([{"size": "230", "quantity": 2, "size_index": null}])") << 2;
    }

    void run_variants()
    {
        QFETCH(test::JsonCell, item);
        QFETCH(test::JsonCell, variants);
        QFETCH(int, total);
        const QueueItem queued = QueueItem::from_restored(item.json);
        QCOMPARE(variants_json(queued.variants_to_fill()).dump(), variants.json.dump());
        QCOMPARE(queued.total_quantity(), total);
    }

    void total_falls_back_to_the_item_quantity_data()
    {
        QTest::addColumn<test::JsonCell>("quantity");
        QTest::addColumn<int>("total");
        QTest::newRow("given") << cell(Json(5)) << 5;
        QTest::newRow("zero") << cell(Json(0)) << 1;
        QTest::newRow("missing") << cell(Json()) << 1;
        QTest::newRow("unreadable") << cell(Json("many")) << 1;
    }

    void total_falls_back_to_the_item_quantity()
    {
        QFETCH(test::JsonCell, quantity);
        QFETCH(int, total);
        const Json none_above_zero =
            Json::parse(R"([{"size": "230", "quantity": 0}, {"size": "240", "quantity": -3}])");
        QCOMPARE(
            QueueItem::from_restored(Json{{"variants", none_above_zero}, {"quantity", quantity.json}}).total_quantity(),
            total);
    }

    void identity_data()
    {
        QTest::addColumn<std::optional<std::string>>("uid");
        QTest::addColumn<std::string>("pid");
        QTest::addColumn<std::optional<int>>("total");
        QTest::addColumn<std::string>("identity");
        QTest::newRow("uid") << std::optional<std::string>("a-b") << std::string("1") << std::optional<int>(2)
                             << std::string("uid:a-b");
        // An empty uid must not become "uid:", or all slots without one would share the same
        // identity.
        QTest::newRow("empty uid") << std::optional<std::string>("") << std::string("1") << std::optional<int>(2)
                                   << std::string("pid:1|qty:2");
        QTest::newRow("no uid") << std::optional<std::string>() << std::string("77") << std::optional<int>(3)
                                << std::string("pid:77|qty:3");
        QTest::newRow("no total") << std::optional<std::string>() << std::string("77") << std::optional<int>()
                                  << std::string("pid:77|qty:0");
    }

    void identity()
    {
        QFETCH(std::optional<std::string>, uid);
        QFETCH(std::string, pid);
        QFETCH(std::optional<int>, total);
        QFETCH(std::string, identity);
        QCOMPARE(slot_identity(uid, pid, total), identity);
        // A slot holds its total as a plain int and cannot express a missing one, so the row
        // without a total checks the free function alone.
        if (total)
            QCOMPARE(slot_of(pid, *total, uid, 0).identity(), identity);
    }

    void queue_index_data()
    {
        QTest::addColumn<QueueSnapshot>("items");
        QTest::addColumn<std::string>("pid");
        QTest::addColumn<int>("total");
        QTest::addColumn<std::optional<std::string>>("uid");
        QTest::addColumn<int>("initial_index");
        QTest::addColumn<int>("index");

        // u1 and u2 share the id 20, once as a number and once as text, and differ in quantity. u3
        // has a quantity that cannot be read and u4 has none.
        const QueueSnapshot queue{stored_item(R"({"id": "10", "quantity": 1, "queue_uid": "u0"})"),
                                  stored_item(R"({"id": 20, "quantity": "2", "queue_uid": "u1"})"),
                                  stored_item(R"({"id": "20", "quantity": 3, "queue_uid": "u2"})"),
                                  stored_item(R"({"id": "30", "quantity": "lots", "queue_uid": "u3"})"),
                                  stored_item(R"({"id": "40", "queue_uid": "u4"})")};
        const std::optional<std::string> gone("deleted");
        const std::optional<std::string> none;
        // Id, quantity and opening position all point to index 0; the uid outranks them and gives
        // 2.
        QTest::newRow("uid first") << queue << std::string("10") << 1 << std::optional<std::string>("u2") << 0 << 2;
        // An item removed under its slot: another with the same id and quantity, or at the opening
        // position, is not the slot's own.
        QTest::newRow("uid gone: nothing, whatever else matches") << queue << std::string("20") << 3 << gone << 1 << -1;
        // The id alone would stop at index 1, but the quantity there is 2, so the search goes on
        // to index 2.
        QTest::newRow("no uid: id and quantity") << queue << std::string("20") << 3 << none << 0 << 2;
        QTest::newRow("empty uid counts as none")
            << queue << std::string("20") << 3 << std::optional<std::string>("") << 0 << 2;
        QTest::newRow("numeric id as text, quantity as text") << queue << std::string("20") << 2 << none << 4 << 1;
        // A total of 0 means unknown, so the quantity is not compared and the first item with the
        // id is taken, ahead of the opening position 4.
        QTest::newRow("no total: first with the id")
            << queue << std::string("20") << 0 << std::optional<std::string>() << 4 << 1;
        // The id matches at index 3 but "lots" equals no number, so the result is the opening
        // position 4, although the item there has another id.
        QTest::newRow("unreadable quantity never matches: opening position")
            << queue << std::string("30") << 1 << none << 4 << 4;
        QTest::newRow("missing quantity counts as 0, so it does not match 1")
            << queue << std::string("40") << 1 << none << 0 << 0;
        // Five items make 0 to 4 the valid positions; 5 is the first one outside, which must give
        // -1 and not an index past the end.
        QTest::newRow("nothing matches, position outside") << queue << std::string("99") << 1 << none << 5 << -1;
        QTest::newRow("negative position") << queue << std::string("99") << 1 << none << -1 << -1;
        QTest::newRow("empty queue") << QueueSnapshot{} << std::string("10") << 1 << none << 0 << -1;
    }

    void queue_index()
    {
        QFETCH(QueueSnapshot, items);
        QFETCH(std::string, pid);
        QFETCH(int, total);
        QFETCH(std::optional<std::string>, uid);
        QFETCH(int, initial_index);
        QFETCH(int, index);
        QCOMPARE(find_queue_index(items, slot_of(pid, total, uid, initial_index)), index);
    }

    // The live queue: a running slot's item is followed while others are removed, and once it is
    // removed itself, the slot finds nothing and changes nothing, though another item has the same id
    // and quantity.
    void queue_index_follows_deletions()
    {
        QueueManager queue(QDir(test::test_home()).filePath(QStringLiteral("queue.json")),
                           std::chrono::milliseconds(1));
        queue.add_item(vorn::test::item_from_fields(Json{{"id", "1"}, {"quantity", 1}, {"queue_uid", "first"}}));
        queue.add_item(vorn::test::item_from_fields(Json{{"id", "2"}, {"quantity", 2}, {"queue_uid", "second"}}));
        queue.add_item(vorn::test::item_from_fields(Json{{"id", "2"}, {"quantity", 2}, {"queue_uid", "third"}}));
        const RunnerSlot slot = slot_of("2", 2, "third", 2);
        QCOMPARE(find_queue_index(queue, slot), 2);
        queue.remove_at(0);
        QCOMPARE(find_queue_index(queue, slot), 1);
        QVERIFY(update_slot_item(queue, slot, {.status = QueueStatus::in_progress, .last_log = "[1] 페이지 이동"}));
        QCOMPARE(queue.items().at(1).status_text(), std::string("진행"));
        QCOMPARE(queue.items().at(0).status_text(), std::string("대기"));

        queue.remove_at(1);
        QCOMPARE(queue.count(), 1); // "second" is left
        QCOMPARE(find_queue_index(queue, slot), -1);
        QVERIFY(!slot_item(queue, slot).has_value());
        QVERIFY(!update_slot_item(queue, slot, {.status = QueueStatus::completed, .success_delta = 1}));
        QCOMPARE(queue.items().at(0).status_text(), std::string("대기"));
        QCOMPARE(queue.items().at(0).success_count(), 0);

        // A slot without a uid (an item from a file before uids) finds its item by id and quantity.
        const RunnerSlot old_slot = slot_of("2", 2, std::nullopt, 0);
        QCOMPARE(slot_item_uid(queue, old_slot), std::optional<std::string>("second"));
        QVERIFY(update_slot_item(queue, old_slot, {.status = QueueStatus::completed}));
        QCOMPARE(queue.items().at(0).status_text(), std::string("완료"));
    }
};

QTEST_GUILESS_MAIN(TestRunnerSlot)
#include "test_runner_slot.moc"
