#include "domain/queue_document.h"
#include "domain/queue_item.h"

#include <QTest>

#include <limits>
#include <stdexcept>
#include <string>

using vorn::Json;

namespace
{
Json json(const char *text) { return Json::parse(text); }

// Comparing the dumped text makes types and member order count: the number 1 and the text "1" dump
// differently, and so do the same members in another order.
QString dumped(const Json &value) { return QString::fromStdString(value.dump()); }

// Shared by the whole run and not reset, so the number in a generated uid depends on which tests
// ran before. Checks should rely on the "uid-" prefix alone.
int uid_counter = 0;
std::string next_uid() { return "uid-" + std::to_string(++uid_counter); }
} // namespace

class TestQueueItem final : public QObject
{
    Q_OBJECT

private slots:
    void reads_whole_numbers_data();
    void reads_whole_numbers();
    void refuses_what_is_not_a_whole_number_data();
    void refuses_what_is_not_a_whole_number();
    void normalises_variants_data();
    void normalises_variants();
    void document_keeps_member_order_and_leaves_out_runtime_members();
    void document_text_survives_hostile_strings();
    void refuses_unusable_file_bytes_data();
    void refuses_unusable_file_bytes();
    void restores_entries_with_defaults();
    void restore_skips_entries_without_id();
    void restore_refuses_wrong_shape_and_unreadable_quantities_data();
    void restore_refuses_wrong_shape_and_unreadable_quantities();
};

void TestQueueItem::reads_whole_numbers_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("integer") << "3" << 3;
    QTest::newRow("negative integer") << "-2" << -2;
    QTest::newRow("fraction cut toward zero") << "2.9" << 2;
    QTest::newRow("negative fraction cut toward zero") << "-2.9" << -2;
    QTest::newRow("null") << "null" << 0;
    // The raw string holds a JSON text of length zero, which reads as 0. Text made of blanks is
    // refused instead, see the table of refused values.
    QTest::newRow("empty text") << R"("")" << 0;
    QTest::newRow("decimal text") << R"("12")" << 12;
    // Blanks around the digits and a leading plus are accepted, so " +7 " gives 7.
    QTest::newRow("text with blanks and sign") << R"(" +7 ")" << 7;
    QTest::newRow("negative text") << R"("-4")" << -4;
    QTest::newRow("true") << "true" << 1;
    QTest::newRow("false") << "false" << 0;
    QTest::newRow("largest int") << "2147483647" << std::numeric_limits<int>::max();
}

void TestQueueItem::reads_whole_numbers()
{
    QFETCH(QString, value);
    QFETCH(int, expected);
    // The temporary byte array lives until the full expression ends, so the pointer stays valid
    // while json() parses it.
    QCOMPARE(vorn::read_whole_number(json(value.toUtf8().constData())), expected);
}

void TestQueueItem::refuses_what_is_not_a_whole_number_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("word") << R"("two")";
    // Fractions are cut only when they are JSON numbers: 2.9 reads as 2, but the text "1.5" is
    // refused.
    QTest::newRow("fraction text") << R"("1.5")";
    QTest::newRow("blank text") << R"("  ")";
    QTest::newRow("sign alone") << R"("-")";
    QTest::newRow("digits with inner blank") << R"("1 2")";
    QTest::newRow("text beyond int") << R"("99999999999")";
    QTest::newRow("number beyond int") << "99999999999";
    QTest::newRow("number below int") << "-99999999999";
    // Converting a float this large to int is undefined in C++, so the range has to be checked
    // before any cast.
    QTest::newRow("huge float") << "1e300";
    QTest::newRow("list") << "[1]";
    QTest::newRow("object") << R"({"n": 1})";
}

void TestQueueItem::refuses_what_is_not_a_whole_number()
{
    QFETCH(QString, value);
    // The exception type matters: a row that isn't valid JSON would throw the JSON library's own
    // parse error and fail the test instead of passing by accident.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, vorn::read_whole_number(json(value.toUtf8().constData())));
}

void TestQueueItem::normalises_variants_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("expected");
    // Without variants, the item's own size and quantity form a single variant. A quantity of 0
    // becomes 1 here, and " 260 " is trimmed to "260".
    QTest::newRow("no variants, quantity 0: one variant of 1 with the trimmed size")
        << R"({"size": " 260 ", "quantity": 0})"
        << R"([{"size": "260", "quantity": 1, "size_index": null}])";
    QTest::newRow("no variants, nothing at all") << R"({})"
                                                 << R"([{"size": "", "quantity": 1, "size_index": null}])";
    QTest::newRow("fallback keeps its size_index and a text quantity")
        << R"({"size": "FREE", "quantity": "2", "size_index": 1})"
        << R"([{"size": "FREE", "quantity": 2, "size_index": 1}])";
    // The text "240" is dropped as a non-object. One real variant remains, so the item's size X
    // and quantity 5 are ignored, and the variant keeps its 0, unlike the fallback.
    QTest::newRow("non-object dropped, zero quantity kept")
        << R"({"size": "X", "quantity": 5, "variants": ["240", {"size": "250", "quantity": 0}]})"
        << R"([{"size": "250", "quantity": 0, "size_index": null}])";
    // The second variant has no size and gets an empty one, its quantity "1" becomes the number 1,
    // and size_index "x" is kept without conversion.
    QTest::newRow("variants in order, size_index passed through")
        << R"({"variants": [{"size": " 240", "quantity": 2, "size_index": 2}, {"quantity": "1", "size_index": "x"}]})"
        << R"([{"size": "240", "quantity": 2, "size_index": 2}, {"size": "", "quantity": 1, "size_index": "x"}])";
    QTest::newRow("variants not a list falls back") << R"({"size": "S", "quantity": 3, "variants": {"size": "M"}})"
                                                    << R"([{"size": "S", "quantity": 3, "size_index": null}])";
    QTest::newRow("numeric size label becomes text") << R"({"variants": [{"size": 260, "quantity": 1}]})"
                                                     << R"([{"size": "260", "quantity": 1, "size_index": null}])";
}

void TestQueueItem::normalises_variants()
{
    QFETCH(QString, item);
    QFETCH(QString, expected);
    const Json normalised = vorn::normalise_item_variants(json(item.toUtf8().constData()));
    // The expected text is parsed and dumped again, so spacing in the rows doesn't matter but
    // member order does.
    QCOMPARE(QString::fromStdString(normalised.dump()),
             QString::fromStdString(json(expected.toUtf8().constData()).dump()));
}

void TestQueueItem::document_keeps_member_order_and_leaves_out_runtime_members()
{
    const Json item = json(R"({"last_toast": "t", "product_url": "https://x", "status": "진행", "id": "1",
                               "queue_uid": "u", "extra": true})");
    // The same item goes in twice so that the second entry can show order coming from the
    // position, counted from 0.
    const Json document = vorn::build_queue_document({item, item});

    std::vector<std::string> top;
    for (const auto &[key, value] : document.items())
        top.push_back(key);
    QCOMPARE(top, (std::vector<std::string>{"version", "items"}));
    QCOMPARE(dumped(document["version"]), dumped(Json(1)));

    std::vector<std::string> members;
    for (const auto &[key, value] : document["items"][1].items())
        members.push_back(key);
    // The input lists its members in another order and lacks several of these. The document still
    // has all thirteen in this sequence, and last_toast, product_url and extra are gone.
    QCOMPARE(members,
             (std::vector<std::string>{"order", "id", "size", "quantity", "name", "variants", "queue_uid", "image_url",
                                       "status", "success_count", "failure_count", "last_log", "last_error"}));
    QCOMPARE(dumped(document["items"][1]["order"]), dumped(Json(1)));
    // A listed member that the item lacks is written as null, not omitted.
    QVERIFY(document["items"][1]["name"].is_null());
    QCOMPARE(dumped(document["items"][1]["status"]), dumped(Json("진행")));
}

void TestQueueItem::document_text_survives_hostile_strings()
{
    Json item = Json::object();
    item["id"] = "1";
    // Mixes bytes that can't occur in UTF-8 with a NUL and control characters that JSON must
    // escape. The NUL is appended as a counted string because a literal would end there.
    item["name"] = std::string("bad \xff\xfe utf-8") + std::string(1, '\0') + "\x01\x1f";
    item["last_log"] = std::string(1 << 20, 'x');
    const std::string text = vorn::serialise_queue_document(vorn::build_queue_document({item}));
    // A closing brace as the last byte shows that the text is complete and has no newline after
    // it.
    QVERIFY(!text.empty() && text.back() == '}');
    const Json reread = vorn::parse_queue_document(text);
    QCOMPARE(reread["items"][0]["last_log"].get_ref<const std::string &>().size(), std::size_t{1} << 20);
    // Just the intact start is compared, leaving open what the invalid bytes turn into.
    QVERIFY(reread["items"][0]["name"].get<std::string>().starts_with("bad "));
}

void TestQueueItem::refuses_unusable_file_bytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << QByteArray(R"({"version": 1, "items": [{"id": "1", "na)");
    QTest::newRow("not JSON") << QByteArray("queue: 1\n");
    // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and not a continuation byte.
    QTest::newRow("invalid UTF-8 in text") << QByteArray("{\"items\": [{\"id\": \"\xc3\x28\"}]}");
    // The brackets balance, so this is well-formed JSON. It must still end in the exception and
    // not exhaust the stack.
    QTest::newRow("nested far too deep") << (QByteArray(100000, '[') + QByteArray(100000, ']'));
    QTest::newRow("trailing garbage") << QByteArray(R"({"items": []} x)");
}

void TestQueueItem::refuses_unusable_file_bytes()
{
    QFETCH(QByteArray, bytes);
    // The length is passed explicitly, so the bytes are taken as they are, without relying on a
    // terminator.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, vorn::parse_queue_document(std::string_view(
                                                        bytes.constData(), std::size_t(bytes.size()))));
}

void TestQueueItem::restores_entries_with_defaults()
{
    const Json document = json(R"({"version": 1, "items": [
        {"order": 9, "id": "A1", "extra": 1},
        {"id": 77, "name": "", "size": "", "quantity": null, "queue_uid": "kept", "status": "진행",
         "success_count": 2, "failure_count": 3, "last_log": "[10:00:00] x", "last_error": "e", "image_url": "u",
         "last_toast": "old"}
    ]})");
    const std::vector<Json> items = vorn::restore_queue_items(document, next_uid);
    QCOMPARE(items.size(), std::size_t{2});

    // The entry has no size, so it gets "FREE", yet its variant has an empty size: the variant
    // reflects the stored entry, not the default. The name falls back to the id, and order and
    // extra disappear.
    const Json expected_first = json(R"({"id": "A1", "name": "A1", "size": "FREE", "quantity": 1,
        "variants": [{"size": "", "quantity": 1, "size_index": null}], "queue_uid": "PLACEHOLDER",
        "image_url": null, "status": "대기", "success_count": 0, "failure_count": 0, "last_toast": "",
        "last_log": "", "last_error": ""})");
    Json first = items[0];
    QVERIFY(first["queue_uid"].get<std::string>().starts_with("uid-"));
    // The generated uid varies, so it is replaced before the whole item is compared. Assigning to
    // an existing member keeps its place in the dump.
    first["queue_uid"] = "PLACEHOLDER";
    QCOMPARE(dumped(first), dumped(expected_first));

    const Json &second = items[1];
    // An empty name also falls back to the id, which stays the number 77 and isn't turned into
    // text.
    QCOMPARE(dumped(second["name"]), dumped(Json(77)));
    QCOMPARE(dumped(second["size"]), dumped(Json("FREE")));
    // A quantity that is present but null stays null, whereas a missing one becomes 1. The variant
    // built from it has 1 in both cases.
    QVERIFY(second["quantity"].is_null());
    QCOMPARE(dumped(second["variants"]), dumped(json(R"([{"size": "", "quantity": 1, "size_index": null}])")));
    QCOMPARE(dumped(second["queue_uid"]), dumped(Json("kept")));
    QCOMPARE(dumped(second["status"]), dumped(Json("진행")));
    QCOMPARE(dumped(second["failure_count"]), dumped(Json(3)));
    // The stored "old" is discarded: last_toast starts empty after a restore.
    QCOMPARE(dumped(second["last_toast"]), dumped(Json("")));
    QCOMPARE(dumped(second["image_url"]), dumped(Json("u")));
}

void TestQueueItem::restore_skips_entries_without_id()
{
    // A missing, empty, null or zero id and the two non-objects are skipped without an exception,
    // so one of seven entries remains.
    const Json document = json(R"({"items": [{"name": "no id"}, {"id": ""}, {"id": null}, {"id": 0}, "text", 5,
                                             {"id": "kept"}]})");
    const std::vector<Json> items = vorn::restore_queue_items(document, next_uid);
    QCOMPARE(items.size(), std::size_t{1});
    QCOMPARE(dumped(items[0]["id"]), dumped(Json("kept")));
    QVERIFY(vorn::restore_queue_items(json(R"({"items": []})"), next_uid).empty());
}

void TestQueueItem::restore_refuses_wrong_shape_and_unreadable_quantities_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("top level is a list") << R"([{"id": "1"}])";
    QTest::newRow("top level is text") << R"("queue")";
    QTest::newRow("no items") << R"({"version": 1})";
    QTest::newRow("items is an object") << R"({"items": {"id": "1"}})";
    QTest::newRow("items is null") << R"({"items": null})";
    // One unreadable quantity refuses the whole document, even though the entry before it is fine.
    QTest::newRow("unreadable variant quantity")
        << R"({"items": [{"id": "1"}, {"id": "2", "variants": [{"quantity": "two"}]}]})";
    // With no variants, the entry's own quantity is read for the fallback variant, so it must be
    // readable too.
    QTest::newRow("unreadable fallback quantity") << R"({"items": [{"id": "1", "quantity": "many"}]})";
    QTest::newRow("quantity beyond int") << R"({"items": [{"id": "1", "variants": [{"quantity": 1e40}]}]})";
}

void TestQueueItem::restore_refuses_wrong_shape_and_unreadable_quantities()
{
    QFETCH(QString, document);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             vorn::restore_queue_items(json(document.toUtf8().constData()), next_uid));
}

// No application object is created, as these tests need no event loop.
QTEST_APPLESS_MAIN(TestQueueItem)
#include "test_queue_item.moc"
