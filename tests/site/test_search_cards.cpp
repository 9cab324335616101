/*
 * Checks how the card data read by the page script becomes product summaries, with JSON in place
 * of a page. A row overlays its fields on a blank card, which passes through
 * search_cards_from_json() and summarize_search_card(); the summary is turned back into JSON and
 * compared with an expected one overlaid on the default summary. A row therefore states just what
 * differs from the defaults. Two further tests cover the limit on a list of cards and input of the
 * wrong shape.
 */
#include "site/search_cards.h"

#include <QTest>

#include <stdexcept>

using namespace vorn;

namespace
{
const std::string ORIGIN = "https://shop.test";

// A summary as a value a failure can show: null for a skipped card.
Json as_json(const std::optional<ProductSummary> &summary)
{
    if (!summary)
        return nullptr;
    // Json() is null, so a missing picture or original name stays distinct from an empty text; the
    // rows rely on that difference.
    return Json{{"id", summary->product_id},
                {"name", summary->translated_name},
                {"price", summary->price_text},
                {"image", summary->image_url ? Json(*summary->image_url) : Json()},
                {"original", summary->original_name ? Json(*summary->original_name) : Json()}};
}

// The page script's card with only an identifier, overlaid with `fields`.
Json card(const Json &fields)
{
    // The overlay works by top-level key: a row's "image" object replaces the null as a whole.
    Json full{{"brand", ""},        {"name", ""},
              {"price", ""},        {"text_lines", Json::array()},
              {"image", nullptr},   {"data-sdui-id", "product_card/1"},
              {"data-id", ""},      {"data-product-id", ""},
              {"data-item-id", ""}, {"href", ""}};
    if (!fields.is_null())
        full.update(fields);
    return full;
}

// The summary of a card with identifier 1 and nothing else, overlaid with `fields`.
QString summary(const Json &fields)
{
    // The id "1" follows from "product_card/1" in card(), so the two defaults must change
    // together.
    Json full{{"id", "1"}, {"name", NO_NAME_TEXT}, {"price", NO_PRICE_TEXT}, {"image", nullptr}, {"original", nullptr}};
    // Empty braces arrive as a null Json, which update() would refuse because it takes objects
    // only.
    if (!fields.is_null())
        full.update(fields);
    return QString::fromStdString(full.dump());
}
} // namespace

// The card rules on what the page script read: no browser needed.
class TestSearchCards final : public QObject
{
    Q_OBJECT

private slots:
    void summarizes_a_card_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("expected"); // "null": the card is skipped

        QTest::newRow("a full card, texts trimmed")
            << R"J({"brand": " Nike\u3000", "name": "\u00a0나이키 덩크 로우 ", "price": " 129,000원\n",
                    "image": {"src": "https://img.test/1.png", "data-src": "/lazy.png"}})J"
            << summary({{"name", "나이키 덩크 로우"},
                        {"price", "129,000원"},
                        {"image", "https://img.test/1.png"},
                        {"original", "Nike"}});
        // The name is blank after trimming, so the brand takes its place and the original name
        // stays null.
        QTest::newRow("brand only: the brand names it")
            << R"J({"brand": "Nike", "name": "  "})J" << summary({{"name", "Nike"}});
        QTest::newRow("no name, no brand") << R"J({})J" << summary({});
        QTest::newRow("name without brand keeps an empty original name")
            << R"J({"name": "Dunk"})J" << summary({{"name", "Dunk"}, {"original", ""}});
        // "no digits 원" lacks a digit and "2026" lacks both signs, so the fourth line is the first
        // that qualifies.
        QTest::newRow("price from the first line with a digit and a won sign or comma")
            << R"J({"text_lines": ["Dunk", "no digits 원", "2026", " 12,500원 ", "9,900원"]})J"
            << summary({{"price", "12,500원"}});
        QTest::newRow("the price container wins over the lines")
            << R"J({"price": "1,000원", "text_lines": ["2,000원"]})J" << summary({{"price", "1,000원"}});
        QTest::newRow("picture: empty src gives data-src, made absolute")
            << R"J({"image": {"src": "", "data-src": "/lazy/22.png"}})J"
            << summary({{"image", "https://shop.test/lazy/22.png"}});
        QTest::newRow("picture: protocol-relative takes the site's scheme")
            << R"J({"image": {"src": "//cdn.test/44.png", "data-src": ""}})J"
            << summary({{"image", "https://cdn.test/44.png"}});
        QTest::newRow("picture: odd schemes are passed on as they are")
            << R"J({"image": {"src": "javascript:fetch('/x')", "data-src": ""}})J"
            << summary({{"image", "javascript:fetch('/x')"}});
        // No address gives a null image, not an empty text.
        QTest::newRow("picture without any address") << R"J({"image": {"src": "", "data-src": ""}})J" << summary({});
        // The last slash leaves " 77 ", which is trimmed to "77"; data-id is not consulted.
        QTest::newRow("id: after the last slash of data-sdui-id")
            << R"J({"data-sdui-id": "product_card/a/ 77 ", "data-id": "5"})J" << summary({{"id", "77"}});
        // Nothing follows the slash and data-id is empty in the blank card, so the search moves on
        // to " 44 " and stops before "45".
        QTest::newRow("id: the first identifier attribute with a value")
            << R"J({"data-sdui-id": "product_card/", "data-product-id": " 44 ", "data-item-id": "45"})J"
            << summary({{"id", "44"}});
        // "card" has no slash and gives nothing. The two blanks in data-id are not empty, so they
        // end the search, trim to nothing and the card is skipped despite "33".
        QTest::newRow("id: an attribute of blanks decides, and names nothing")
            << R"J({"data-sdui-id": "card", "data-id": "  ", "data-product-id": "33", "href": "/products/33"})J"
            << "null";
        // The query has to go first, since it holds a slash of its own; then the trailing slash is
        // cut and "22" is the last part.
        QTest::newRow("id: from the link, query and slashes cut")
            << R"J({"data-sdui-id": "", "href": "https://shop.test/products//22/?ref=x/y"})J"
            << summary({{"id", "22"}});
        QTest::newRow("id: a link to no product") << R"J({"data-sdui-id": "", "href": "/products/?x=1"})J"
                                                  << "null";
        QTest::newRow("id: a script link") << R"J({"data-sdui-id": "", "href": "javascript:void(0)"})J"
                                           << "null";
    }

    void summarizes_a_card()
    {
        QFETCH(QString, fields);
        QFETCH(QString, expected);
        const auto cards = search_cards_from_json(Json::array({card(Json::parse(fields.toStdString()))}));
        QCOMPARE(cards.size(), std::size_t(1));
        const Json got = as_json(summarize_search_card(cards.front(), ORIGIN));
        const Json want = Json::parse(expected.toStdString());
        // Compared as JSON values, so key order does not matter; the dumps serve the failure
        // message.
        QVERIFY2(got == want, (got.dump() + " != " + want.dump()).c_str());
    }

    void stops_at_the_limit_of_identified_cards()
    {
        Json cards = Json::array();
        // Even numbers get an identifier and odd ones none. Skipped cards do not count towards the
        // limit, so three summaries come from 0, 2 and 4.
        for (int i = 0; i < 10; ++i)
            cards.push_back(card({{"data-sdui-id", i % 2 == 0 ? "product_card/" + std::to_string(i) : ""}}));
        const auto summaries = summarize_search_cards(search_cards_from_json(cards), 3, ORIGIN);
        QCOMPARE(summaries.size(), std::size_t(3));
        QCOMPARE(summaries.back().product_id, std::string("4"));
    }

    // The page may be anyone's: an answer of another shape ends the search with an error, a member of
    // the wrong kind reads as absent.
    void reads_only_what_has_the_expected_shape()
    {
        // Null, an object, and a list with an entry that is not an object are each refused as a
        // whole.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, search_cards_from_json(Json()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, search_cards_from_json(Json::object()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, search_cards_from_json(Json::array({"card"})));

        // Four members have the wrong kind and the identifier is good, so the result is the
        // default summary with id 9; even the price text is ignored, as it is not in a list.
        const auto cards = search_cards_from_json(Json::array({Json{{"brand", 7},
                                                                    {"name", Json::array({"x"})},
                                                                    {"text_lines", "1,000원"},
                                                                    {"image", "x.png"},
                                                                    {"data-sdui-id", "product_card/9"}}}));
        const Json got = as_json(summarize_search_card(cards.front(), ORIGIN));
        const Json want = Json::parse(summary({{"id", "9"}}).toStdString());
        QVERIFY2(got == want, got.dump().c_str());
    }
};

// Needs no application object, as nothing here waits on an event loop.
QTEST_APPLESS_MAIN(TestSearchCards)
#include "test_search_cards.moc"
