/*
 * Checks the product detail records: which values they refuse, what they keep unchanged, when a
 * product counts as available and which JSON they write. Objects are made through the constructors
 * and the three factories, then read back through their accessors, to_dict() and the payload built
 * from them. The record and its payload must give the same text. Nothing is shared between the
 * tests.
 */
#include "domain/product_detail.h"

#include <QTest>

using namespace vorn;

namespace
{
// Keeps the order of the labels. Each one passes through the ProductSize constructor, so a blank
// label would throw here.
std::vector<ProductSize> sizes_of(const QStringList &labels)
{
    std::vector<ProductSize> sizes;
    for (const auto &label : labels)
        sizes.emplace_back(label);
    return sizes;
}

// Returns the exception's text, or a marker when nothing was thrown, so a missing refusal shows up
// as a readable difference in QCOMPARE. Exceptions of other types are not caught and fail the
// test.
template <typename Make> QString invalid_argument_text(Make make)
{
    try
    {
        make();
    }
    catch (const std::invalid_argument &error)
    {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no error)");
}
} // namespace

class TestProductDetail final : public QObject
{
    Q_OBJECT

private slots:
    void blank_values_are_refused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("   ");
        QTest::newRow("tab and line break") << QStringLiteral("\t\n");
        // U+3000 is the wide space of East Asian text. The blank check has to treat it like an
        // ordinary space, which a test for ASCII blanks alone would miss.
        QTest::newRow("ideographic space") << QStringLiteral("\u3000");
    }

    void blank_values_are_refused()
    {
        QFETCH(QString, value);
        QCOMPARE(invalid_argument_text([&] { ProductSize size(value); }), QStringLiteral("Size label cannot be empty"));
        QCOMPARE(invalid_argument_text([&] { ProductDetailInfo info(value); }),
                 QStringLiteral("Product ID cannot be empty"));
        // The message is valid here, so only the ID can cause the refusal. This shows that the
        // factory checks the ID just as the constructor does.
        QCOMPARE(invalid_argument_text([&] { ProductDetailInfo::create_error(value, QStringLiteral("x")); }),
                 QStringLiteral("Product ID cannot be empty"));
    }

    void labels_are_kept_as_given()
    {
        // Only the check trims; the label itself is what the page showed.
        QCOMPARE(ProductSize(QStringLiteral(" 230 ")).label(), QStringLiteral(" 230 "));
        QCOMPARE(ProductDetailInfo(QStringLiteral(" 12 ")).product_id(), QStringLiteral(" 12 "));
    }

    void factories_data()
    {
        // Selects the factory in the test body: 0 is create_error, 1 is create_unavailable and 2
        // is create_available.
        QTest::addColumn<int>("factory");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("message");
        // The expected JSON is compared as text, so the order of the keys, the compact layout and
        // the unescaped Korean characters are fixed as well.
        QTest::addColumn<QString>("dict");

        const QStringList two{QStringLiteral("230"), QStringLiteral("FREE")};
        QTest::newRow("error") << 0 << QStringList() << false << false << QStringLiteral("브랜드 배송")
                               << QStringLiteral(R"({"product_id":"7","sizes":[],"storage_sale_available":false,)"
                                                 R"("storage_sale_message":"브랜드 배송"})");
        // A product that cannot be stored may still have sizes, and they have to appear in the
        // output.
        QTest::newRow("unavailable with sizes")
            << 1 << two << false << false << QStringLiteral("불가")
            << QStringLiteral(R"({"product_id":"7","sizes":["230","FREE"],"storage_sale_available":false,)"
                              R"("storage_sale_message":"불가"})");
        // The message is given but empty, so the JSON has no storage_sale_message key at all.
        QTest::newRow("unavailable without message")
            << 1 << QStringList() << false << false << QString()
            << QStringLiteral(R"({"product_id":"7","sizes":[],"storage_sale_available":false})");
        QTest::newRow("available") << 2 << two << true << true << QString()
                                   << QStringLiteral(R"({"product_id":"7","sizes":["230","FREE"],)"
                                                     R"("storage_sale_available":true})");
    }

    void factories()
    {
        QFETCH(int, factory);
        QFETCH(QStringList, labels);
        QFETCH(bool, flag);
        QFETCH(bool, available);
        QFETCH(QString, message);
        QFETCH(QString, dict);

        const QString id = QStringLiteral("7");
        // The labels are used only for factories 1 and 2 and the message only for 0 and 1, so a
        // row leaves the unused column empty.
        const ProductDetailInfo info = factory == 0 ? ProductDetailInfo::create_error(id, message)
                                       : factory == 1
                                           ? ProductDetailInfo::create_unavailable(id, message, sizes_of(labels))
                                           : ProductDetailInfo::create_available(id, sizes_of(labels));
        QCOMPARE(info.product_id(), id);
        QCOMPARE(info.size_labels(), labels);
        QCOMPARE(info.has_sizes(), !labels.isEmpty());
        QCOMPARE(info.storage_sale_available(), flag);
        QCOMPARE(info.is_available(), available);
        // Both the error and the unavailable factory store a message even when it is empty. In the
        // row without a message, message() therefore holds a value although the JSON leaves the
        // key out.
        QCOMPARE(info.message().has_value(), factory != 2);
        QCOMPARE(QString::fromStdString(info.to_dict().dump()), dict);
        // The payload form says the same as the record.
        QCOMPARE(QString::fromStdString(ProductDetailResult::from_domain(info).to_payload().dump()), dict);
    }

    // The factory is stricter than the constructor, which accepts the flag without any size, as
    // the next test shows.
    void available_needs_a_size()
    {
        QCOMPARE(invalid_argument_text([] { ProductDetailInfo::create_available(QStringLiteral("7"), {}); }),
                 QStringLiteral("Available products must have at least one size"));
    }

    void availability_needs_the_flag_and_a_size()
    {
        // The record can hold a true flag and no sizes, so is_available() has to look at both and
        // cannot simply return the flag.
        QVERIFY(!ProductDetailInfo(QStringLiteral("7"), {}, true).is_available());
        QVERIFY(!ProductDetailInfo(QStringLiteral("7"), sizes_of({QStringLiteral("M")}), false).is_available());
        QVERIFY(ProductDetailInfo(QStringLiteral("7"), sizes_of({QStringLiteral("M")}), true).is_available());
    }

    void with_message_replaces_only_the_message()
    {
        // with_message() returns a changed copy. The checks below make sure that sizes and flag
        // are carried over and that the original still has no message.
        const auto original = ProductDetailInfo::create_available(QStringLiteral("7"), sizes_of({QStringLiteral("M")}));
        const auto changed = original.with_message(QStringLiteral("참고"));
        QCOMPARE(changed.message(), std::optional<QString>(QStringLiteral("참고")));
        QCOMPARE(changed.size_labels(), original.size_labels());
        QVERIFY(changed.storage_sale_available());
        QCOMPARE(original.message(), std::nullopt);
        // Taking the message away again gives a record equal to the original, so nothing else was
        // altered on the way.
        QCOMPARE(changed.with_message(std::nullopt), original);
        // An empty message is no message in the map.
        QVERIFY(!original.with_message(QString()).to_dict().contains("storage_sale_message"));
    }
};

QTEST_GUILESS_MAIN(TestProductDetail)
#include "test_product_detail.moc"
