/*
 * Exercises the size and quantity dialog and the queue request built from its choices. The dialog
 * tests click its buttons and change its combo boxes without showing a window, then read back
 * rows, items and selections, so they count on the dialog updating itself before each call
 * returns. The request test skips the dialog and passes sizes and quantities straight to
 * build_queue_request, then compares the JSON. A test with a _data twin runs once for each row of
 * that table.
 */
#include "ui/product_selection.h"
#include "ui/size_quantity_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace vorn;
using Chosen = QList<QPair<QString, int>>;

namespace
{
// Keeps the display order, so comparing the result also catches reordered or repeated items.
QStringList items_of(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(combo->itemText(i));
    return items;
}

QStringList sizes(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.push_back(QString::fromUtf8(text));
    return list;
}
} // namespace

class TestSizeQuantityDialog final : public QObject
{
    Q_OBJECT

private slots:
    void rows_share_out_the_sizes();
    void changing_a_choice_refreshes_the_other_rows();
    void quantity_accepts_1_to_20_data();
    void quantity_accepts_1_to_20();
    void no_sizes_offer_free();
    void texts_and_name_label();
    void selections_in_row_order();
    void queue_item_of_the_choice_data();
    void queue_item_of_the_choice();
    void queue_uid_is_a_random_version_4_uuid();
};

// Takes one dialog from one row to three and back. Each row offers its own size plus those no
// other row holds, in the original order: with 230 and 240 chosen, row 0 lists 230 and 250, and
// row 1 lists 240 and 250.
void TestSizeQuantityDialog::rows_share_out_the_sizes()
{
    SizeQuantityDialog dialog(sizes({"230", "240", "250"}));
    QCOMPARE(dialog.row_count(), 1);
    QCOMPARE(items_of(dialog.row_combo(0)), sizes({"230", "240", "250"}));
    QCOMPARE(dialog.row_combo(0)->currentText(), QStringLiteral("230"));
    QVERIFY(dialog.add_button()->isEnabled());
    QVERIFY(!dialog.remove_button()->isEnabled());

    // The new row starts on the first size still free. 230 is taken, so it begins at 240.
    dialog.add_button()->click();
    QCOMPARE(dialog.row_count(), 2);
    QCOMPARE(items_of(dialog.row_combo(1)), sizes({"240", "250"}));
    QCOMPARE(dialog.row_combo(1)->currentText(), QStringLiteral("240"));
    QCOMPARE(items_of(dialog.row_combo(0)), sizes({"230", "250"}));
    QCOMPARE(dialog.row_combo(0)->currentText(), QStringLiteral("230"));
    QVERIFY(dialog.remove_button()->isEnabled());

    dialog.add_button()->click();
    QCOMPARE(dialog.row_count(), 3);
    QCOMPARE(items_of(dialog.row_combo(0)), sizes({"230"}));
    QCOMPARE(items_of(dialog.row_combo(1)), sizes({"240"}));
    QCOMPARE(items_of(dialog.row_combo(2)), sizes({"250"}));
    // Three rows now hold all three sizes, so a fourth would have nothing to offer.
    QVERIFY(!dialog.add_button()->isEnabled());
    // Labels count from 1, so the row at index 2 shows number 3.
    QCOMPARE(dialog.findChildren<QLabel *>().last()->text(), QStringLiteral("옵션 3"));

    // A click that should not happen changes nothing.
    QMetaObject::invokeMethod(dialog.add_button(), "clicked");
    QCOMPARE(dialog.row_count(), 3);

    // The last row goes and gives back 250, which must reappear in both remaining lists.
    dialog.remove_button()->click();
    QCOMPARE(dialog.row_count(), 2);
    QCOMPARE(items_of(dialog.row_combo(0)), sizes({"230", "250"}));
    QCOMPARE(items_of(dialog.row_combo(1)), sizes({"240", "250"}));
    QVERIFY(dialog.add_button()->isEnabled());
    // No event loop runs between the click and these counts, so the removed row's widgets must
    // already have left the dialog; a deletion merely queued for later would still be found here.
    QCOMPARE(dialog.findChildren<QComboBox *>().size(), 2);
    QCOMPARE(dialog.findChildren<QSpinBox *>().size(), 2);

    dialog.remove_button()->click();
    QCOMPARE(dialog.row_count(), 1);
    QVERIFY(!dialog.remove_button()->isEnabled());
    // A disabled button ignores click(), so the signal is raised directly to show that the handler
    // itself keeps the last row.
    QMetaObject::invokeMethod(dialog.remove_button(), "clicked");
    QCOMPARE(dialog.row_count(), 1);
    QCOMPARE(items_of(dialog.row_combo(0)), sizes({"230", "240", "250"}));
}

void TestSizeQuantityDialog::changing_a_choice_refreshes_the_other_rows()
{
    SizeQuantityDialog dialog(sizes({"230", "240", "250"}));
    dialog.add_button()->click();
    // Row 1 holds 240, so row 0 can move from 230 to 250. Row 1 then gains 230, loses 250 and
    // keeps its own choice.
    dialog.row_combo(0)->setCurrentText(QStringLiteral("250"));
    QCOMPARE(dialog.row_combo(0)->currentText(), QStringLiteral("250"));
    QCOMPARE(items_of(dialog.row_combo(0)), sizes({"230", "250"}));
    QCOMPARE(items_of(dialog.row_combo(1)), sizes({"230", "240"}));
    QCOMPARE(dialog.row_combo(1)->currentText(), QStringLiteral("240"));

    // 230 is the one size left, so the third row must take it.
    dialog.add_button()->click();
    QCOMPARE(dialog.row_combo(2)->currentText(), QStringLiteral("230"));
    QVERIFY(!dialog.add_button()->isEnabled());
}

void TestSizeQuantityDialog::quantity_accepts_1_to_20_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    QTest::newRow("in range") << QStringLiteral("7") << 7;
    QTest::newRow("upper bound") << QStringLiteral("20") << 20;
    // The 2 is accepted, but the 5 would make 25, above the maximum, so that key is refused and 2
    // stays.
    QTest::newRow("above") << QStringLiteral("25") << 2;
    // Below the minimum, so it ends as 1 once the text is interpreted.
    QTest::newRow("zero") << QStringLiteral("0") << 1;
    // With a minimum of 1 the minus sign is refused as it is typed, which leaves the 3.
    QTest::newRow("negative") << QStringLiteral("-3") << 3;
}

void TestSizeQuantityDialog::quantity_accepts_1_to_20()
{
    QFETCH(QString, typed);
    QFETCH(int, value);
    SizeQuantityDialog dialog(sizes({"230"}));
    QSpinBox *spin = dialog.row_spin(0);
    QCOMPARE(spin->minimum(), 1);
    QCOMPARE(spin->maximum(), 20);
    QCOMPARE(spin->value(), 1);
    // The first key then replaces the initial 1 instead of joining it, which would turn 7 into a
    // two-digit number.
    spin->selectAll();
    QTest::keyClicks(spin, typed);
    // Settles text that is still incomplete, such as 0, as leaving the field would.
    spin->interpretText();
    QCOMPARE(spin->value(), value);
    QVERIFY(spin->value() >= 1 && spin->value() <= 20);
}

void TestSizeQuantityDialog::no_sizes_offer_free()
{
    // An empty list becomes the single size FREE, so there is still one row to choose from but no
    // size for a second.
    SizeQuantityDialog dialog({});
    QCOMPARE(dialog.sizes(), sizes({"FREE"}));
    QCOMPARE(items_of(dialog.row_combo(0)), sizes({"FREE"}));
    QVERIFY(!dialog.add_button()->isEnabled());
    QCOMPARE(dialog.get_all_selections(), (std::vector<SizeSelection>{{QStringLiteral("FREE"), 1}}));
}

void TestSizeQuantityDialog::texts_and_name_label()
{
    SizeQuantityDialog unnamed(sizes({"230"}));
    QCOMPARE(unnamed.windowTitle(), QStringLiteral("사이즈 및 수량 선택"));
    // Without a name the label is not created at all, which is why the first label found below
    // belongs to row 1.
    QVERIFY(!unnamed.findChild<QLabel *>(QStringLiteral("product_name_label")));
    QCOMPARE(unnamed.findChildren<QLabel *>().first()->text(), QStringLiteral("옵션 1"));

    // The name contains markup on purpose: plain text format shows the tags as characters instead
    // of rendering italics.
    SizeQuantityDialog named(sizes({"230"}), nullptr, QStringLiteral("<i>Jordan 1</i>"));
    auto *name = named.findChild<QLabel *>(QStringLiteral("product_name_label"));
    QVERIFY(name);
    QCOMPARE(name->text(), QStringLiteral("<i>Jordan 1</i>"));
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QVERIFY(name->wordWrap());
}

void TestSizeQuantityDialog::selections_in_row_order()
{
    SizeQuantityDialog dialog(sizes({"230", "240", "250"}));
    dialog.row_combo(0)->setCurrentText(QStringLiteral("240"));
    dialog.row_spin(0)->setValue(2);
    // Row 0 has moved to 240, so the new row starts at 230 and is then set to 250. Its quantity is
    // left at the initial 1.
    dialog.add_button()->click();
    dialog.row_combo(1)->setCurrentText(QStringLiteral("250"));
    QCOMPARE(dialog.get_all_selections(),
             (std::vector<SizeSelection>{{QStringLiteral("240"), 2}, {QStringLiteral("250"), 1}}));
}

void TestSizeQuantityDialog::queue_item_of_the_choice_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Chosen>("chosen");
    QTest::addColumn<QByteArray>("expected_variants");
    QTest::addColumn<QString>("size_text");
    QTest::addColumn<int>("quantity");

    // size_index is the position among the options counted from 1, so 240 gives 2 and 250 gives 3.
    // The total quantity is 2 + 1 = 3.
    QTest::newRow("two sizes") << sizes({"230", "240", "250"})
                               << QList<QPair<QString, int>>{{QStringLiteral("240"), 2}, {QStringLiteral("250"), 1}}
                               << QByteArray(R"([{"size": "240", "quantity": 2, "size_index": 2},
                                                 {"size": "250", "quantity": 1, "size_index": 3}])")
                               << QStringLiteral("240 x2, 250 x1") << 3;
    QTest::newRow("free") << sizes({"FREE"}) << QList<QPair<QString, int>>{{QStringLiteral("FREE"), 4}}
                          << QByteArray(R"([{"size": "FREE", "quantity": 4, "size_index": 1}])")
                          << QStringLiteral("FREE x4") << 4;
    // An unknown size is kept, but size_index is left out rather than filled with a number that
    // points nowhere.
    QTest::newRow("size not among the options")
        << sizes({"230"}) << QList<QPair<QString, int>>{{QStringLiteral("999"), 1}}
        << QByteArray(R"([{"size": "999", "quantity": 1}])") << QStringLiteral("999 x1") << 1;
    // The missing size becomes 260, at index 1, and the quantity 0 is raised to 1.
    QTest::newRow("empty size is the first option, quantity at least 1")
        << sizes({"260", "270"}) << QList<QPair<QString, int>>{{QString(), 0}}
        << QByteArray(R"([{"size": "260", "quantity": 1, "size_index": 1}])") << QStringLiteral("260 x1") << 1;
    // FREE stands in for the size, yet it has no size_index because the option list has no entry
    // to point at.
    QTest::newRow("empty size without options")
        << QStringList() << QList<QPair<QString, int>>{{QString(), 2}}
        << QByteArray(R"([{"size": "FREE", "quantity": 2}])") << QStringLiteral("FREE x2") << 2;
}

void TestSizeQuantityDialog::queue_item_of_the_choice()
{
    QFETCH(QStringList, options);
    // The alias is needed because the comma in QPair<QString, int> would split the macro's
    // arguments.
    QFETCH(Chosen, chosen);
    QFETCH(QByteArray, expected_variants);
    QFETCH(QString, size_text);
    QFETCH(int, quantity);
    std::vector<SizeSelection> selections;
    for (const auto &[size, count] : chosen)
        selections.push_back({size, count});

    const QString uid = QStringLiteral("0b9d8c8e-3f3c-4a57-9b1e-0d7c1f2a3b4c");
    const Json item = build_queue_request(QStringLiteral("12345"), QStringLiteral("조던 1"),
                                          QStringLiteral("https://img.example/a.png"), options, selections, uid)
                          .fields();
    Json expected = Json::object();
    expected["id"] = "12345";
    expected["name"] = "조던 1";
    expected["size"] = size_text.toStdString();
    expected["quantity"] = quantity;
    expected["variants"] = Json::parse(expected_variants.toStdString());
    expected["product_url"] = "https://kream.co.kr/products/12345";
    expected["queue_uid"] = uid.toStdString();
    expected["image_url"] = "https://img.example/a.png";
    // Comparing the dumped text also tells value types apart: the number 3 and the string "3"
    // print differently.
    QCOMPARE(QString::fromStdString(item.dump()), QString::fromStdString(expected.dump()));

    // A picture that is absent must leave the key out, not write it as null or empty text.
    const Json without_picture =
        build_queue_request(QStringLiteral("1"), QStringLiteral("n"), std::nullopt, options, selections, uid).fields();
    QVERIFY(!without_picture.contains("image_url"));
}

void TestSizeQuantityDialog::queue_uid_is_a_random_version_4_uuid()
{
    // Two values are drawn because a constant would pass the form check alone.
    const QString first = new_queue_uid();
    const QString second = new_queue_uid();
    QVERIFY(first != second);
    // Lower case without braces. The third group starts with the version digit 4, the fourth with
    // 8, 9, a or b, the digits whose top two bits are 10.
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
}

QTEST_MAIN(TestSizeQuantityDialog)
#include "test_size_quantity_dialog.moc"
