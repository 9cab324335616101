/*
 * Checks the HTML layer on a saved search page and on small inline documents: CSS selection,
 * attributes, text, repair of broken markup and the trimming helper. The selector table feeds one
 * slot, which parses the page anew for each row, runs the selector and compares the node texts in
 * order. The remaining slots build what they need themselves, so none relies on state left by
 * another. The saved page must lie in the test data folder, and the expected texts and counts have
 * to change along with it.
 */
#include "site/html_document.h"

#include "support/test_paths.h"

#include <QFile>
#include <QTest>

#include <string>
#include <vector>

using namespace vorn::html;
using Texts = std::vector<std::string>;

// Makes the vector a Qt meta-type, by which the test table stores and fetches its cells. The macro
// has to stand at global scope.
Q_DECLARE_METATYPE(Texts)

namespace
{
// A search page's cards as the shop renders them, with the odd cases of one page.
std::string cards_page()
{
    QFile file(vorn::test::test_data_dir() + QStringLiteral("/search_cards.html"));
    // qFatal ends the process, so a missing page cannot pass for an empty one in the rows that
    // expect no match.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture search_cards.html");
    return file.readAll().toStdString();
}

// Keeps one entry per node, empty texts included, so comparing two lists also compares the number
// and order of the nodes.
std::vector<std::string> texts(const std::vector<HtmlNode> &nodes)
{
    std::vector<std::string> result;
    for (const auto &node : nodes)
        result.push_back(node.text());
    return result;
}
} // namespace

class TestHtmlDocument final : public QObject
{
    Q_OBJECT

private slots:
    void selects_by_css_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<Texts>("expected");

        // An img has no text, so the two empty strings stand for two matched pictures.
        QTest::newRow("attribute prefix") << QStringLiteral("a[data-sdui-id^=\"product_card/\"] img") << Texts{"", ""};
        QTest::newRow("attribute substring, descendant")
            << QStringLiteral("[data-sdui-id*='product_brand_name'] p") << Texts{"Nike", "Adidas"};
        // The negation tests the div and not the paragraph: a brand block drops out together with
        // the paragraph inside it.
        QTest::newRow("negation before descendant")
            << QStringLiteral("div.text_body:not([data-sdui-id*='product_brand_name']) p.display_paragraph")
            << Texts{"나이키 덩크 로우"};
        QTest::newRow("class") << QStringLiteral(".price-info-container") << Texts{"129,000원"};
        QTest::newRow("child combinator") << QStringLiteral("section > p") << Texts{"outside"};
        // The selector for "outside" comes first in the list but its text comes last in the
        // result, which follows the page.
        QTest::newRow("list keeps document order")
            << QStringLiteral("section p, [data-sdui-id^='banner/'] p, .price-info-container")
            << Texts{"129,000원", "배너", "outside"};
        QTest::newRow("list names a node once") << QStringLiteral("section p, p.display_paragraph:not(.x)")
                                                << Texts{"Nike", "나이키 덩크 로우", "Adidas", "배너", "outside"};
        QTest::newRow("no match") << QStringLiteral("div.missing") << Texts{};
    }

    void selects_by_css()
    {
        QFETCH(QString, selector);
        QFETCH(Texts, expected);
        const HtmlDocument document(cards_page());
        QCOMPARE(texts(document.select(selector.toStdString())), expected);
    }

    void selects_below_a_node_only()
    {
        const HtmlDocument document(cards_page());
        const auto cards = document.select("a[data-sdui-id^=\"product_card/\"]");
        QCOMPARE(cards.size(), size_t(2));
        // The scope is the second card, so the brand paragraph of the first card must not appear
        // here.
        QCOMPARE(texts(document.select(cards[1], "p.display_paragraph")), Texts{"Adidas"});
        // The page has one price container and it is not below this card, so the answer is an
        // empty optional.
        QVERIFY(!document.select_first(cards[1], ".price-info-container"));
        // The scope itself is not one of its matches, though it fits the selector.
        QVERIFY(document.select(cards[0], "a").empty());
        const auto image = document.select_first(cards[0], "img.full_width");
        QVERIFY(image);
        QCOMPARE(image->tag_name(), std::string("img"));
    }

    void reads_attributes()
    {
        // Values keep their blanks, and an attribute written without a value reads as empty text.
        // Only a missing attribute gives nullopt, so callers can tell the two apart.
        const HtmlDocument document(R"(<div id="x" data-id=" 7 " hidden data-empty="">t</div>)");
        const auto node = document.select_first("#x");
        QVERIFY(node);
        QCOMPARE(node->tag_name(), std::string("div"));
        QCOMPARE(node->attribute("data-id"), std::optional<std::string>(" 7 "));
        QCOMPARE(node->attribute("hidden"), std::optional<std::string>(""));
        QCOMPARE(node->attribute("data-empty"), std::optional<std::string>(""));
        QCOMPARE(node->attribute("href"), std::nullopt);
    }

    void reads_text_pieces()
    {
        // The bytes C2 A0 are a no-break space and E3 80 80 an ideographic space; both are trimmed
        // like plain blanks.
        const HtmlDocument document("<div class='size'> 230 <span>(US 5)</span>\n<!-- note --><b>\xC2\xA0</b>"
                                    "<i>\xE3\x80\x80한국어\xE3\x80\x80</i></div>");
        const auto node = document.select_first("div.size");
        QVERIFY(node);
        // Pieces left blank by trimming are dropped and the comment adds none. text() equals the
        // pieces joined with nothing between them, while raw_text() keeps the white space.
        QCOMPARE(node->text_pieces(), (Texts{"230", "(US 5)", "한국어"}));
        QCOMPARE(node->text(), std::string("230(US 5)한국어"));
        QCOMPARE(node->raw_text(), std::string(" 230 (US 5)\n\xC2\xA0\xE3\x80\x80한국어\xE3\x80\x80"));
    }

    void repairs_malformed_html()
    {
        // The second p closes the first, the stray end tag is ignored, and the cell is found
        // although the table is never closed.
        const HtmlDocument document("<div class=a><p>one<p>two</div></span><li>three<table><td>four");
        QCOMPARE(texts(document.select("div.a p")), (Texts{"one", "two"}));
        QCOMPARE(texts(document.select("td")), Texts{"four"});
        QCOMPARE(document.root().tag_name(), std::string("html"));
    }

    void empty_source_is_an_empty_document()
    {
        // The parser supplies an html element even for empty input, so root() has a node to
        // return.
        const HtmlDocument document("");
        QVERIFY(document.select("p").empty());
        QCOMPARE(document.root().tag_name(), std::string("html"));
        QCOMPARE(document.root().text(), std::string());
    }

    void refuses_a_selector_the_parser_reports_bad()
    {
        const HtmlDocument document(cards_page());
        QVERIFY_THROWS_EXCEPTION(SelectorError, document.select(""));
        // The document stays usable after a refused selector.
        QCOMPARE(document.select("a").size(), size_t(3));
    }

    void reads_a_large_page()
    {
        std::string page = "<html><body>";
        int cards = 0;
        while (page.size() < 5 * 1024 * 1024)
        {
            // The counter is both the number of matches expected below and the identifier of the
            // last card.
            ++cards;
            page += "<a data-sdui-id=\"product_card/" + std::to_string(cards) +
                    "\"><div class=\"text_body\"><p class=\"display_paragraph\">상품 " + std::to_string(cards) +
                    "</p></div><div class=\"price-info-container\">" + std::to_string(cards) + ",000원</div></a>\n";
        }
        page += "</body></html>";
        const HtmlDocument document(page);
        const auto found = document.select("a[data-sdui-id^='product_card/']");
        QCOMPARE(found.size(), size_t(cards));
        QCOMPARE(found.back().attribute("data-sdui-id"), "product_card/" + std::to_string(cards));
        const auto name = document.select_first(found.back(), "p.display_paragraph");
        QVERIFY(name);
        QCOMPARE(name->text(), "상품 " + std::to_string(cards));
    }

    void trims_only_the_ends()
    {
        QCOMPARE(trim_text(" \t a  b \n"), std::string("a  b"));
        QCOMPARE(trim_text("\xC2\xA0\xE3\x80\x80"), std::string());
        // The two-byte space goes as a whole and leaves the bytes of the syllable before it
        // intact.
        QCOMPARE(trim_text("원\xC2\xA0"), std::string("원"));
        QCOMPARE(trim_text(""), std::string());
    }
};

QTEST_GUILESS_MAIN(TestHtmlDocument)
#include "test_html_document.moc"
