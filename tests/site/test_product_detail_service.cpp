/*
 * Checks the product detail service on built markup and on browsers that cannot start. Small
 * builders nest options into a size panel and buttons into a bottom sheet; the source is parsed
 * and handed to the service's static functions, whose answer is compared with the row. The last
 * tests give BrowserManager a launcher that throws, so no real browser runs, and look at which
 * error reaches the caller.
 */
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "site/html_document.h"
#include "site/product_detail_service.h"

#include <QTest>

#include <string>

using namespace vorn;

namespace
{
// Both divs matter to the button search: the rows "no content" and "no sheet" leave out one or
// both and expect no button.
std::string sheet(const std::string &buttons)
{
    return "<div class='bottom-sheet__container'><div class='bottom-sheet__content'>" + buttons + "</div></div>";
}

// The wrapper marks options as sizes; an option placed beside it instead of inside is expected to
// be ignored.
std::string panel(const std::string &options)
{
    return "<div class='layer-detail-size-select-content'><div class='select_list'>" + options + "</div></div>";
}

std::string option(const std::string &inner) { return "<div class='select_option_picker'>" + inner + "</div>"; }
} // namespace

class TestProductDetailService final : public QObject
{
    Q_OBJECT

private slots:
    void normalises_white_space_and_composes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalised");
        // QString compares null and empty as equal, so this row accepts either as the answer.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("runs and ends") << QStringLiteral("  판매 \t\n 하기  ") << QStringLiteral("판매 하기");
        // A run of no-break spaces shrinks to one plain blank, just as tabs and line breaks do.
        QTest::newRow("no-break space") << QStringLiteral("보관\u00a0\u00a0신청") << QStringLiteral("보관 신청");
        // Decomposed Hangul (leading consonant, vowel, trailing consonant) composes into syllables.
        QTest::newRow("decomposed Hangul")
            << QStringLiteral("\u1107\u1169\u1100\u116A\u11AB") << QStringLiteral("보관");
    }

    void normalises_white_space_and_composes()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalised);
        QCOMPARE(ProductDetailService::normalize_text(text), normalised);
    }

    void finds_the_storage_request_button_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("found");
        // The cells must have the types of the columns declared above, hence the conversion to
        // QString.
        const auto row = [](const char *name, const std::string &source, bool found) {
            QTest::newRow(name) << QString::fromStdString(source) << found;
        };
        row("plain", sheet("<button><p>판매 입찰</p></button><button><p>보관신청</p></button>"), true);
        // The label counts with or without white space between its two words.
        row("with a blank", sheet("<button><p>보관 신청</p></button>"), true);
        // The paragraph's text includes its child elements, and the line break between the two
        // halves does not spoil the match.
        row("split over elements and lines", sheet("<button><p>보관<span>\n 신청</span></p></button>"), true);
        // The same label spelled in separate Hangul letters: it matches only once they are
        // composed into syllables.
        row("decomposed",
            sheet("<button><p>\u1107\u1169\u1100\u116A\u11AB\u1109\u1175\u11AB\u110E\u1165\u11BC</p>"
                  "</button>"),
            true);
        // A button may hold several paragraphs, and the label may be part of a longer text.
        row("in a later paragraph", sheet("<button><p>빠른 판매</p><p>창고 보관신청 가능</p></button>"), true);
        row("other buttons only", sheet("<button><p>판매 입찰</p></button><button><p>즉시 판매</p></button>"), false);
        // This row and the next remove one required element each: first the paragraph, then the
        // button.
        row("text outside a paragraph", sheet("<button>보관신청</button>"), false);
        row("no buttons", sheet("<p>보관신청</p>"), false);
        row("no content", "<div class='bottom-sheet__container'><button><p>보관신청</p></button></div>", false);
        row("no sheet", "<button><p>보관신청</p></button>", false);
        // Only the first sheet counts.
        row("second sheet", sheet("<button><p>판매</p></button>") + sheet("<button><p>보관신청</p></button>"), false);
    }

    void finds_the_storage_request_button()
    {
        QFETCH(QString, source);
        QFETCH(bool, found);
        const html::HtmlDocument page(source.toStdString());
        QCOMPARE(ProductDetailService::has_storage_request_button(page), found);
    }

    void reads_size_labels_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("labels");
        const auto row = [](const char *name, const std::string &source, const QStringList &labels) {
            QTest::newRow(name) << QString::fromStdString(source) << labels;
        };
        // Five options give three labels: the first spelling stays, so "free" is dropped after
        // "FREE", and so is the second "230".
        row("page order, repeats ignoring case",
            panel(option("<div class='size'>230</div>") + option("<div class='size'>235</div>") +
                  option("<div class='size'>FREE</div>") + option("<div class='size'>free</div>") +
                  option("<div class='size'>230</div>")),
            {QStringLiteral("230"), QStringLiteral("235"), QStringLiteral("FREE")});
        // Case is ignored beyond ASCII too.
        row("Unicode case", panel(option("<div class='size'>Ä</div>") + option("<div class='size'>ä</div>")),
            {QStringLiteral("Ä")});
        // The child's text is joined on without the blank, and the price is left out because it
        // stands outside the size element.
        row("size with a note in a child",
            panel(option("<div class='size'>230 <span class='note'>(US 5)</span></div><p>129,000원</p>")),
            {QStringLiteral("230(US 5)")});
        row("text-lookup when no size element", panel(option("<p class='text-lookup'> M </p><p>99,000원</p>")),
            {QStringLiteral("M")});
        // With neither element present, the label is the option's own text; the price in the span
        // is not part of it.
        row("own text up to the line break", panel(option("\n  XL\n  <span>129,000원</span>\n")),
            {QStringLiteral("XL")});
        // The presence of a size element decides, even when it is blank: the fallback "L" is not
        // consulted and the blank label is dropped.
        row("an empty size element wins over the fallback",
            panel(option("<div class='size'> </div><p class='text-lookup'>L</p>")), {});
        row("blank labels only", panel(option("<div class='size'></div>") + option("<div class='size'>  </div>")), {});
        row("options outside the panel are not sizes",
            option("<div class='size'>999</div>") + panel(option("<div class='size'>250</div>")),
            {QStringLiteral("250")});
        row("no panel", "<p>nothing</p>", {});
    }

    void reads_size_labels()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, labels);
        const html::HtmlDocument page(source.toStdString());
        QCOMPARE(ProductDetailService::read_size_labels(page), labels);
    }

    void a_blank_id_never_reaches_the_browser_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("null") << QString();
        QTest::newRow("blanks") << QStringLiteral(" \t ");
    }

    void a_blank_id_never_reaches_the_browser()
    {
        QFETCH(QString, id);
        IniConfig config;
        // Declared before the browser, whose launcher refers to it, so it outlives that reference.
        bool started = false;
        BrowserManager browser(
            config, [&](const std::vector<std::string> &, std::stop_token) -> std::shared_ptr<webdriver::Session> {
                started = true;
                throw std::runtime_error("no browser here");
            });
        ProductDetailService service(browser);
        try
        {
            // A normal return runs into QFAIL, and an exception of another type is not caught here
            // and fails the test.
            service.fetch(id);
            QFAIL("a blank id must be refused");
        }
        catch (const ProductDetailServiceError &error)
        {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("상품 ID가 제공되지 않았습니다."));
        }
        // The message alone would not show that the id was checked before the launcher was called.
        QVERIFY(!started);
    }

    void a_browser_that_cannot_start_is_a_detail_error()
    {
        IniConfig config;
        BrowserManager browser(
            config, [](const std::vector<std::string> &, std::stop_token) -> std::shared_ptr<webdriver::Session> {
                throw std::runtime_error("chromedriver missing");
            });
        ProductDetailService service(browser);
        // The id is not blank, so the call gets as far as starting the browser; the launcher's
        // runtime_error must arrive as a ProductDetailError.
        QVERIFY_THROWS_EXCEPTION(ProductDetailError, service.fetch_detail(QStringLiteral("1001")));
    }
};

QTEST_GUILESS_MAIN(TestProductDetailService)
#include "test_product_detail_service.moc"
