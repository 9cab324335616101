/*
 * Drives the search results view through its widgets, its card model and its painted grid, with
 * pictures coming from a local HTTPS server. A test feeds a payload to update_results(); missing
 * pictures are then downloaded on a thread pool and come back to the view through the event loop.
 * Checks that a picture arrives therefore poll with QTRY, while checks that nothing arrives first
 * call settle_downloads(). The tests share the thumbnail directory on disk and the download pool,
 * so init() empties the first and cleanup() drains the second.
 */
#include "platform/app_paths.h"
#include "support/https_server.h"
#include "support/picture_server.h"
#include "ui/search_results_view.h"
#include "ui/thumbnail_cache.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <memory>

using namespace vorn;

namespace
{
// 300x200 with red and blue side bands around a green centre square.
QImage wide_picture()
{
    // The centred square covers x 50 to 249, exactly the part without bands. A crop that is off
    // centre, or a squeeze of the whole width, brings red or blue into the card.
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::green);
    QPainter painter(&image);
    painter.fillRect(0, 0, 50, 200, Qt::red);
    painter.fillRect(250, 0, 50, 200, Qt::blue);
    return image;
}

// The title is built from the id, so a test can tell from a card's text which item it holds.
// Without an address the card has no picture to load.
ProductSummary card_item(const std::string &id, const std::optional<std::string> &image_url = std::nullopt)
{
    return ProductSummary{id, "상품 " + id, "1,000원", image_url, std::nullopt};
}

// Takes the items by value, so a caller can move its list in or keep its own copy.
SearchPayload payload_of(std::vector<ProductSummary> items, const std::string &keyword = "nike")
{
    return SearchPayload::found({keyword, std::move(items)});
}

// A hit with these texts.
ProductSummary hit(const std::string &name, const std::string &price, std::optional<std::string> second_name = {})
{
    // The id is fixed at "7", which card_fallbacks() looks for in the view's products.
    return ProductSummary{"7", name, price, std::nullopt, std::move(second_name)};
}

// Cards are numbered from 0 in result order. A number past the last card gives an invalid index,
// not a neighbouring cell.
QModelIndex cell_of(const SearchResultsView &view, int card) { return view.card_model()->index_of_card(card); }
QString card_text(const SearchResultsView &view, int card, SearchCardModel::Role role)
{
    // A role without a value reads as an empty string, so an absent text and an empty one look the
    // same here.
    return cell_of(view, card).data(role).toString();
}
// The card picture the grid paints for a card: null while it has none.
QPixmap card_picture(const SearchResultsView &view, int card)
{
    // A card that does not exist also reads as null, so a test that expects no picture says
    // nothing about whether the card is there.
    return cell_of(view, card).data(SearchCardModel::PictureRole).value<QPixmap>();
}
// A card as the screen shows it: its cell of the grid, painted.
QImage painted_card(const SearchResultsView &view, int card)
{
    // The scroll comes first because visualRect() depends on the scroll position and the grab
    // takes only what the viewport shows.
    SearchCardGrid *grid = view.grid();
    grid->scrollTo(cell_of(view, card));
    return grid->viewport()->grab(grid->visualRect(cell_of(view, card))).toImage();
}
QRect picture_in_card(const SearchResultsView &view, const QImage &painted)
{
    // The painted image starts at the cell's top left corner, so its own rectangle stands in for
    // the cell and the result is in image coordinates.
    return view.grid()->card_delegate()->picture_rect(painted.rect());
}
// A double-click as the window system delivers it (press, release, press, double-click, release), which
// an item view needs: it opens the cell that the second press went to.
void double_click(QWidget *widget, QPoint at)
{
    // The click goes to the native window, not to the widget, so the point is mapped up to it.
    // windowHandle() is null until that window exists: show the view before calling this.
    QWidget *window = widget->window();
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, at));
}
bool close_to(QColor seen, QColor wanted, int tolerance = 12)
{
    // Compares channel by channel, limits included. With the default tolerance a wanted 0xdd (221)
    // accepts 209 to 233.
    return std::abs(seen.red() - wanted.red()) <= tolerance && std::abs(seen.green() - wanted.green()) <= tolerance &&
           std::abs(seen.blue() - wanted.blue()) <= tolerance;
}
int pixels_near(const QImage &image, const QRect &area, QColor wanted, int tolerance = 12)
{
    // bottom() and right() of a QRect are its last row and column, hence the <= in both loops. The
    // area has to lie inside the image, as pixel() is not defined outside it.
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            found += close_to(QColor(image.pixel(x, y)), wanted, tolerance) ? 1 : 0;
    return found;
}

// Waits until every picture download has finished and its result has been handed to the view. Downloads
// are handed to the pool from the event loop, so it runs first.
void settle_downloads()
{
    // Several rounds, because handling one event can queue another.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // This blocks the interface thread, so results that the workers post meanwhile are delivered
    // only by the rounds after it.
    picture_download_pool()->waitForDone();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The search's pictures: wide_picture() as PNG, or as JPEG for a ".jpg" path.
class PictureServer final
{
public:
    // Every picture has the coloured bands, so any test that sees a card picture can also check
    // its crop.
    PictureServer() : m_server(wide_picture()) {}

    std::string url(const std::string &path) const { return m_server.url(path); }
    int requests(const std::string &path) const { return m_server.requests(path); }
    int all_requests() const { return m_server.all_requests(); }
    void release() { m_server.release(); }
    // The exact bytes sent, for comparison with what lands in the disk cache.
    const QByteArray &png() const { return m_server.png(); }
    const QByteArray &jpeg() const { return m_server.jpeg(); }

private:
    test::PictureServer m_server;
};

PictureFetchOptions test_options()
{
    PictureFetchOptions options;
    options.timeout = std::chrono::milliseconds(10000);
    // The downloads verify the server's certificate against this bundle, which goes with the test
    // server.
    options.ca_bundle = test::HttpsServer::test_ca_bundle();
    return options;
}
} // namespace

// Qt Test runs the private slots as tests and calls init() and cleanup() around each one, and
// around each row of a data-driven one. A slot ending in _data only supplies rows to the slot of
// the same name.
class TestSearchResultsView final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void blank_keyword_sends_nothing();
    void search_start_and_result_texts();
    void payload_shapes_data();
    void payload_shapes();
    void error_leaves_the_grid_alone();
    void grid_of_1200_items_shows_1000_cards();
    void card_fallbacks_data();
    void card_fallbacks();
    void card_look();
    void double_click_hands_on_the_card_data();
    void double_click_hands_on_the_card();

    void picture_loads_into_card_form_and_caches();
    void jpeg_is_cached_as_sent_under_the_png_name();
    void other_answers_leave_no_file_and_no_picture();
    void only_https_pictures_are_fetched_data();
    void only_https_pictures_are_fetched();
    void cache_file_spares_the_download();
    void undecodable_cache_file_is_not_downloaded_again();
    void memory_cache_fills_later_cards_at_once();
    void picture_after_clear_only_fills_the_memory_cache();
    void memory_cache_keeps_the_pictures_on_show();
    void downloads_are_handed_over_in_batches();
    void slow_server_leaves_the_interface_running();
    void view_destroyed_while_downloads_run();
    void memory_cache_accessors_for_the_queue();

private:
    // Held by pointer so that each test starts with a new view and a test can destroy it while
    // downloads are running.
    std::unique_ptr<SearchResultsView> m_view;
};

void TestSearchResultsView::init()
{
    // A thumbnail left by an earlier test would answer an address without a request and upset the
    // request counts.
    QDir(paths::THUMBNAIL_CACHE_DIR()).removeRecursively();
    // No parent, so the unique_ptr is the only owner.
    m_view = std::make_unique<SearchResultsView>(nullptr, test_options());
    // Wide enough for a full row: five cells of 232 pixels take 1160.
    m_view->resize(1400, 900);
}

void TestSearchResultsView::cleanup()
{
    // The view goes first, so that draining the pool does not feed new results to it. The drain
    // keeps a late worker from writing to the cache directory while the next init() removes it.
    m_view.reset();
    settle_downloads();
}

void TestSearchResultsView::blank_keyword_sends_nothing()
{
    QSignalSpy requested(m_view.get(), &SearchResultsView::search_requested);
    // Another text first, so the comparison below passes only if the click wrote the message.
    m_view->status_label()->setText(QStringLiteral("something else"));
    // Spaces alone count as blank, because the keyword is trimmed before it is checked.
    m_view->search_input()->setText(QStringLiteral("   "));
    m_view->search_btn()->click();
    QCOMPARE(requested.count(), 0);
    QCOMPARE(m_view->status_label()->text(), QStringLiteral("검색어를 입력하세요."));
    // No search has started, so no result would come to enable the button again.
    QVERIFY(m_view->search_btn()->isEnabled());
}

void TestSearchResultsView::search_start_and_result_texts()
{
    // Puts a card on show, so that the count of 0 further down proves that starting a search
    // empties the grid.
    m_view->update_results(payload_of({card_item("1")}));
    QCOMPARE(m_view->card_count(), 1);

    QSignalSpy requested(m_view.get(), &SearchResultsView::search_requested);
    // The spaces around the keyword must go while the one inside stays, both in the signal and in
    // last_keyword().
    m_view->search_input()->setText(QStringLiteral("  나이키 덩크 "));
    // Starts the search with the Return key; other tests use the button.
    QTest::keyClick(m_view->search_input(), Qt::Key_Return);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toString(), QStringLiteral("나이키 덩크"));
    QCOMPARE(m_view->last_keyword(), QStringLiteral("나이키 덩크"));
    QCOMPARE(m_view->status_label()->text(), QStringLiteral("'나이키 덩크' 검색 중..."));
    // Both stay disabled until update_results() delivers an answer, which keeps a second search
    // from starting meanwhile.
    QVERIFY(!m_view->search_input()->isEnabled());
    QVERIFY(!m_view->search_btn()->isEnabled());
    QCOMPARE(m_view->search_btn()->text(), QStringLiteral("검색 중..."));
    QCOMPARE(m_view->card_count(), 0);

    m_view->update_results(payload_of({card_item("1"), card_item("2"), card_item("3")}, "나이키 덩크"));
    QCOMPARE(m_view->status_label()->text(), QStringLiteral("\"나이키 덩크\" 검색 결과 3개 표시 중"));
    QVERIFY(m_view->search_input()->isEnabled());
    QVERIFY(m_view->search_btn()->isEnabled());
    QCOMPARE(m_view->search_btn()->text(), QStringLiteral("검색"));
    QCOMPARE(m_view->card_count(), 3);
}

void TestSearchResultsView::payload_shapes_data()
{
    // The test tells null from empty: QString() selects a found payload, while "" is a failed
    // payload with an empty message.
    QTest::addColumn<QString>("error"); // null: none
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("hits");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("cards");
    QTest::newRow("error") << QStringLiteral("검색 중 오류가 발생했습니다: boom") << QString() << 0
                           << QStringLiteral("검색 중 오류가 발생했습니다: boom") << 0;
    // An empty message is still an error: the status goes blank instead of saying that nothing was
    // found.
    QTest::newRow("empty error") << QStringLiteral("") << QString() << 0 << QString() << 0;
    QTest::newRow("no hits") << QString() << QStringLiteral("k") << 0 << QStringLiteral("검색 결과가 없습니다.") << 0;
    // A keyword is the seller's text: "%1" or "%2" in it stays as typed, the count goes in its own place.
    QTest::newRow("keyword holding %2") << QString() << QStringLiteral("%2 덩크") << 2
                                        << QStringLiteral("\"%2 덩크\" 검색 결과 2개 표시 중") << 2;
    // With chained arg() calls the second one would replace the %1 inside the keyword, turning
    // 50%1 into 501.
    QTest::newRow("keyword holding %1") << QString() << QStringLiteral("50%1") << 1
                                        << QStringLiteral("\"50%1\" 검색 결과 1개 표시 중") << 1;
    // The expected keyword is the one that payload_shapes() types and sends before it delivers the
    // payload.
    QTest::newRow("no keyword: the last one sent")
        << QString() << QString() << 2 << QStringLiteral("\"조던\" 검색 결과 2개 표시 중") << 2;
}

void TestSearchResultsView::payload_shapes()
{
    QFETCH(QString, error);
    QFETCH(QString, keyword);
    QFETCH(int, hits);
    QFETCH(QString, status);
    QFETCH(int, cards);
    // A real search comes first: it sets the last keyword, empties the grid and disables the
    // button, so every row also shows that any answer enables the button again.
    m_view->search_input()->setText(QStringLiteral("조던"));
    m_view->search_btn()->click();
    std::vector<ProductSummary> items;
    for (int i = 0; i < hits; ++i)
        items.push_back(card_item(std::to_string(i)));
    // Only the chosen branch is evaluated, so the items are moved from only for a found payload.
    m_view->update_results(error.isNull() ? payload_of(std::move(items), keyword.toStdString())
                                          : SearchPayload::failed(error.toStdString()));
    QCOMPARE(m_view->status_label()->text(), status);
    QCOMPARE(m_view->card_count(), cards);
    QCOMPARE(static_cast<int>(m_view->products().size()), cards);
    QVERIFY(m_view->search_btn()->isEnabled());
}

void TestSearchResultsView::error_leaves_the_grid_alone()
{
    // The cards arrive without a search in between. Starting a search would clear them, which is
    // why the error row of payload_shapes() expects 0 cards and this test keeps 2.
    m_view->update_results(payload_of({card_item("1"), card_item("2")}));
    m_view->update_results(SearchPayload::failed("검색어를 입력하세요."));
    QCOMPARE(m_view->status_label()->text(), QStringLiteral("검색어를 입력하세요."));
    QCOMPARE(m_view->card_count(), 2);
}

void TestSearchResultsView::grid_of_1200_items_shows_1000_cards()
{
    std::vector<ProductSummary> items;
    for (int i = 0; i < 1200; ++i)
        items.push_back(card_item(std::to_string(i)));
    // 200 items more than the limit. The view keeps the first 1000 and drops the rest, and the
    // status gives the number shown, not the number received.
    m_view->update_results(payload_of(items));

    const SearchCardModel *model = m_view->card_model();
    QCOMPARE(m_view->card_count(), SearchResultsView::MAX_RESULTS);
    QCOMPARE(static_cast<int>(m_view->products().size()), SearchResultsView::MAX_RESULTS);
    // 1000 cards at five to a row fill exactly 200 rows.
    QCOMPARE(model->rowCount(), 200);
    QCOMPARE(model->columnCount(), 5);
    QCOMPARE(m_view->status_label()->text(), QStringLiteral("\"nike\" 검색 결과 1000개 표시 중"));
    // Cards fill the grid row by row, and card_at() must undo index_of_card(). Card 7, for
    // example, sits in row 1, column 2 and has the title with the number 7.
    for (int i = 0; i < SearchResultsView::MAX_RESULTS; ++i)
    {
        const QModelIndex cell = cell_of(*m_view, i);
        QCOMPARE(cell.row(), i / 5);
        QCOMPARE(cell.column(), i % 5);
        QCOMPARE(model->card_at(cell), i);
        QCOMPARE(card_text(*m_view, i, SearchCardModel::TitleRole), QStringLiteral("상품 %1").arg(i));
    }
    QCOMPARE(cell_of(*m_view, 6).row(), 1);
    QCOMPARE(cell_of(*m_view, 6).column(), 1);
    // 1000 is the first number past the last card.
    QVERIFY(!cell_of(*m_view, 1000).isValid());
    // The last id is 999 only if the surplus was cut from the end.
    QCOMPARE(m_view->products().back().product_id, QStringLiteral("999"));
}

void TestSearchResultsView::card_fallbacks_data()
{
    QTest::addColumn<ProductSummary>("summary");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("second_name"); // empty: no fourth label

    QTest::newRow("all fields") << hit("덩크", "129,000원", "Nike") << "덩크"
                                << "129,000원"
                                << "Nike";
    // Empty texts are replaced by fixed wording, so a card is never without a title or price line.
    QTest::newRow("no name, no price") << hit("", "") << "상품"
                                       << "가격 정보 없음"
                                       << "";
    // A second name that only repeats the title is dropped.
    QTest::newRow("second name equal to the title") << hit("Nike", "1원", "Nike") << "Nike"
                                                    << "1원"
                                                    << "";
    QTest::newRow("empty second name") << hit("덩크", "1원", "") << "덩크"
                                       << "1원"
                                       << "";
    QTest::newRow("markup shown as written") << hit("<b>bold</b>", "1원") << "<b>bold</b>"
                                             << "1원"
                                             << "";
}

void TestSearchResultsView::card_fallbacks()
{
    QFETCH(ProductSummary, summary);
    QFETCH(QString, title);
    QFETCH(QString, price);
    QFETCH(QString, second_name);
    // One card each time, so the roles below are read from card 0.
    m_view->update_results(payload_of({summary}, "k"));
    QCOMPARE(m_view->card_count(), 1);
    QCOMPARE(m_view->products().front().product_id, QStringLiteral("7"));
    QCOMPARE(card_text(*m_view, 0, SearchCardModel::TitleRole), title);
    QCOMPARE(card_text(*m_view, 0, SearchCardModel::PriceRole), price);
    // The expected text is empty wherever the second name is absent, empty or the same as the
    // title.
    QCOMPARE(card_text(*m_view, 0, SearchCardModel::OriginalNameRole), second_name);
}

void TestSearchResultsView::card_look()
{
    m_view->show();
    // Cell rectangles and painting are read below, so the window has to be laid out and on screen
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // The cards differ in one thing at a time: the first two only in the second name, the last two
    // only in the price.
    m_view->update_results(payload_of({ProductSummary{"1", "덩크", "", std::nullopt, "Nike"},
                                       ProductSummary{"2", "덩크", "", std::nullopt, std::nullopt},
                                       ProductSummary{"3", "덩크", "129,000원", std::nullopt, std::nullopt}}));
    SearchCardGrid *grid = m_view->grid();

    // Five cards of 220 pixels to a row, 12 pixels apart and 8 from the grid's edge.
    QCOMPARE(grid->columnWidth(0), 220 + 12);
    const QPoint first = grid->viewport()->mapTo(grid, grid->visualRect(cell_of(*m_view, 0)).topLeft());
    // A cell is 232 pixels wide and its card 220, which leaves 6 on each side. The first cell
    // therefore has to start 2 pixels inside the grid's frame to put the card at 8.
    QCOMPARE(first - QPoint(grid->frameWidth(), grid->frameWidth()) + QPoint(6, 6), QPoint(8, 8));

    const QImage with_second_name = painted_card(*m_view, 0);
    const QImage without_second_name = painted_card(*m_view, 1);
    const QImage with_price = painted_card(*m_view, 2);
    const QRect picture = picture_in_card(*m_view, with_second_name);
    QCOMPARE(picture.size(), QSize(180, 180));
    // The grey place of a picture that has not arrived, in its light frame, inside the card's frame.
    QVERIFY(close_to(QColor(with_second_name.pixel(picture.center())), QColor(0xfa, 0xfa, 0xfa), 0));
    QVERIFY(close_to(QColor(with_second_name.pixel(picture.topLeft())), QColor(0xf0, 0xf0, 0xf0), 0));
    // Row 6 is the first row after the gap around the card, where its top border runs.
    QVERIFY(close_to(QColor(with_second_name.pixel(with_second_name.width() / 2, 6)), QColor(0xdd, 0xdd, 0xdd)));

    // Below the picture: the dark title, the green price and, only where there is one, the grey second name.
    const QRect below(0, picture.bottom() + 1, with_price.width(), with_price.height() - picture.bottom() - 8);
    // Smooth text has few pixels in its full colour, so a small count is enough.
    QVERIFY(pixels_near(with_price, below, QColor(0x11, 0x7d, 0x2a)) > 10);
    QVERIFY(pixels_near(with_price, below, Qt::black) > 10);
    // The strip where the second name stands, 12 rows high and ending 18 above the cell's bottom:
    // rows 270 to 281 in a cell 300 high.
    const QRect bottom_line(0, with_second_name.height() - 6 - 12 - 12, with_second_name.width(), 12);
    // Small grey text is mostly blended edges, hence the wide tolerance. The card without a second
    // name must then have no such pixel at all, so title and price may not reach into this strip.
    QVERIFY(pixels_near(with_second_name, bottom_line, QColor(0x55, 0x55, 0x55), 40) > 5);
    QCOMPARE(pixels_near(without_second_name, bottom_line, QColor(0x55, 0x55, 0x55), 40), 0);

    QCOMPARE(m_view->search_input()->placeholderText(), QStringLiteral("제품명 검색"));
}

void TestSearchResultsView::double_click_hands_on_the_card_data()
{
    QTest::addColumn<ProductSummary>("summary");
    QTest::addColumn<bool>("by_keyboard");
    // Crosses both ways of opening a card with both items. The way is part of the row name to keep
    // the names distinct.
    for (const bool by_keyboard : {false, true})
    {
        const char *how = by_keyboard ? "Return" : "double-click";
        // The address is not fetched, as it is not https, yet it has to reach the receiver
        // unchanged with the rest of the card data.
        QTest::addRow("full, %s", how) << ProductSummary{"5", "덩크", "1원", "http://nowhere.invalid/a.png", "Nike"}
                                       << by_keyboard;
        QTest::addRow("fallbacks, no picture, empty second name, %s", how)
            << ProductSummary{"6", "", "", std::nullopt, ""} << by_keyboard;
    }
}

void TestSearchResultsView::double_click_hands_on_the_card()
{
    QFETCH(ProductSummary, summary);
    m_view->show();
    // double_click() needs the native window, which exists once the view is shown.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->update_results(payload_of({summary}, "k"));
    QFETCH(bool, by_keyboard);
    QSignalSpy clicked(m_view.get(), &SearchResultsView::product_double_clicked);
    SearchCardGrid *grid = m_view->grid();
    // The empty cells after the last card are no card.
    double_click(grid->viewport(), grid->visualRect(grid->model()->index(0, 4)).center());
    QCOMPARE(clicked.count(), 0);
    if (by_keyboard)
    {
        grid->setFocus();
        // Return opens the current cell, so the card is made current and the grid given the focus
        // first.
        grid->setCurrentIndex(cell_of(*m_view, 0));
        QTest::keyClick(grid, Qt::Key_Return);
    }
    else
    {
        double_click(grid->viewport(), grid->visualRect(cell_of(*m_view, 0)).center());
    }
    QCOMPARE(clicked.count(), 1);
    const ProductCardData card = clicked.at(0).at(0).value<ProductCardData>();
    // The signal carries the converted card, fallbacks included, and the same data that the view
    // keeps in products().
    QCOMPARE(card, card_of(summary));
    QCOMPARE(card, m_view->products().front());
}

void TestSearchResultsView::picture_loads_into_card_form_and_caches()
{
    PictureServer server;
    const std::string url = server.url("/a.png");
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // Attached before the results arrive, so no change of a card is missed.
    QSignalSpy changed(m_view->card_model(), &QAbstractItemModel::dataChanged);
    // Cards 0 and 2 share an address and card 1 has none, so one picture has to reach two cards
    // and pass over the one between.
    m_view->update_results(payload_of({card_item("1", url), card_item("2"), card_item("3", url)}));
    for (const int card : {0, 2})
        QTRY_VERIFY(!card_picture(*m_view, card).isNull());

    const QImage shown = card_picture(*m_view, 0).toImage();
    QCOMPARE(shown.size(), QSize(180, 180));
    // Green in opposite corners and in the middle means that the bands were cropped away before
    // scaling: 300x200 to 200x200 to 180x180.
    for (const QPoint at : {QPoint(0, 0), QPoint(179, 179), QPoint(90, 90)})
        QCOMPARE(QColor(shown.pixel(at)), QColor(Qt::green));
    // On the screen as well, at its size, in the card's picture place.
    const QImage painted = painted_card(*m_view, 2);
    const QRect place = picture_in_card(*m_view, painted);
    // Two pixels in from the corners, clear of the line along the picture's edge.
    for (const QPoint at : {place.topLeft() + QPoint(2, 2), place.center(), place.bottomRight() - QPoint(2, 2)})
        QCOMPARE(QColor(painted.pixel(at)), QColor(Qt::green));
    // The arrival repainted the two cards that show it and nothing else.
    settle_downloads();
    QCOMPARE(changed.count(), 2);
    for (const QList<QVariant> &signal : changed)
    {
        const auto from = signal.at(0).value<QModelIndex>();
        // First and last index are the same, so each signal covers a single cell.
        QCOMPARE(signal.at(1).value<QModelIndex>(), from);
        QVERIFY(from == cell_of(*m_view, 0) || from == cell_of(*m_view, 2));
        QCOMPARE(signal.at(2).value<QList<int>>(), QList<int>{SearchCardModel::PictureRole});
    }
    QCOMPARE(m_view->cached_card_pixmap(QString::fromStdString(url)).size(), QSize(180, 180));

    QFile cached(thumbnail_cache_file(QString::fromStdString(url)));
    QVERIFY(cached.open(QIODevice::ReadOnly));
    // The disk holds the picture as the server sent it; the 180x180 form is made after reading.
    QCOMPARE(cached.readAll(), server.png());
}

void TestSearchResultsView::jpeg_is_cached_as_sent_under_the_png_name()
{
    PictureServer server;
    const std::string url = server.url("/shoe.jpg");
    m_view->update_results(payload_of({card_item("1", url)}));
    QTRY_VERIFY(!card_picture(*m_view, 0).isNull());
    const QString path = thumbnail_cache_file(QString::fromStdString(url));
    // The name ends in .png whatever the content is, so a reader must go by the bytes and not by
    // the ending.
    QVERIFY(path.endsWith(QStringLiteral(".png")));
    QFile cached(path);
    QVERIFY(cached.open(QIODevice::ReadOnly));
    QCOMPARE(cached.readAll(), server.jpeg());
}

void TestSearchResultsView::other_answers_leave_no_file_and_no_picture()
{
    PictureServer server;
    const std::string url = server.url("/missing.png");
    m_view->update_results(payload_of({card_item("1", url)}));
    // The request is awaited first, since settling alone would not show that one was made.
    QTRY_COMPARE(server.requests("/missing.png"), 1);
    settle_downloads();
    QVERIFY(card_picture(*m_view, 0).isNull());
    QVERIFY(!QFile::exists(thumbnail_cache_file(QString::fromStdString(url))));
    // Nothing is remembered in memory either, which is what allows the second attempt below.
    QVERIFY(m_view->cached_card_pixmap(QString::fromStdString(url)).isNull());

    // Not in the cache, so the next card with that address tries again.
    m_view->update_results(payload_of({card_item("1", url)}));
    QTRY_COMPARE(server.requests("/missing.png"), 2);
}

void TestSearchResultsView::only_https_pictures_are_fetched_data()
{
    QTest::addColumn<QString>("pattern");
    // In the patterns %1 is the server's port, %2 the path of a local picture and %3 the picture
    // itself in base64.
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:%1/a.png");
    QTest::newRow("file") << QStringLiteral("file://%2");
    QTest::newRow("javascript") << QStringLiteral("javascript:fetch('https://127.0.0.1:%1/a.png')");
    QTest::newRow("data") << QStringLiteral("data:image/png;base64,%3");
}

void TestSearchResultsView::only_https_pictures_are_fetched()
{
    QFETCH(QString, pattern);
    PictureServer server;
    const QString port = QString::fromStdString(server.url("")).section(QLatin1Char(':'), 2);
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("local.png"));
    {
        // The inner block closes the file before the view sees its address. The picture is
        // complete and readable, so only the scheme of the address can keep it out.
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(server.png());
    }
    // Each row names one of the three; the others are not in its pattern, so arg() would fill the wrong one.
    QString url = pattern;
    url.replace(QStringLiteral("%1"), port)
        .replace(QStringLiteral("%2"), local)
        .replace(QStringLiteral("%3"), QString::fromLatin1(server.png().toBase64()));
    m_view->update_results(payload_of({card_item("1", url.toStdString())}));
    settle_downloads();
    QCOMPARE(server.all_requests(), 0);
    QVERIFY(card_picture(*m_view, 0).isNull());
    // A refused address must not leave a file in the disk cache either.
    QVERIFY(!QFile::exists(thumbnail_cache_file(url)));
}

void TestSearchResultsView::cache_file_spares_the_download()
{
    PictureServer server;
    const std::string url = server.url("/cached.png");
    // JPEG bytes under an address ending in .png: the file is found by the address and decoded by
    // its content.
    QVERIFY(write_cache_file_atomically(thumbnail_cache_file(QString::fromStdString(url)), server.jpeg()));
    m_view->update_results(payload_of({card_item("1", url)}));
    QTRY_VERIFY(!card_picture(*m_view, 0).isNull());
    QCOMPARE(server.all_requests(), 0);
}

void TestSearchResultsView::undecodable_cache_file_is_not_downloaded_again()
{
    PictureServer server;
    const std::string url = server.url("/broken.png");
    // A file that exists counts as cached even if it holds no picture, so the card stays without
    // one and the server is not asked.
    QVERIFY(write_cache_file_atomically(thumbnail_cache_file(QString::fromStdString(url)),
                                        QByteArrayLiteral("no picture here")));
    m_view->update_results(payload_of({card_item("1", url)}));
    settle_downloads();
    QVERIFY(card_picture(*m_view, 0).isNull());
    QCOMPARE(server.all_requests(), 0);
}

void TestSearchResultsView::memory_cache_fills_later_cards_at_once()
{
    PictureServer server;
    const std::string url = server.url("/a.png");
    m_view->update_results(payload_of({card_item("1", url)}));
    // Waits for the memory cache itself, which the next results are to draw on.
    QTRY_VERIFY(!m_view->cached_card_pixmap(QString::fromStdString(url)).isNull());
    settle_downloads();

    m_view->update_results(payload_of({card_item("2", url)}));
    // Read without running the event loop, so the picture must have been set within
    // update_results().
    QVERIFY(!card_picture(*m_view, 0).isNull());
    settle_downloads();
    QCOMPARE(server.requests("/a.png"), 1);
}

void TestSearchResultsView::picture_after_clear_only_fills_the_memory_cache()
{
    PictureServer server;
    const std::string url = server.url("/held.png");
    m_view->update_results(payload_of({card_item("1", url)}));
    // Once the server has the request, the download is under way and its answer is held until
    // release(). Clearing before that would test a download that never started.
    QTRY_COMPARE(server.requests("/held.png"), 1);
    m_view->clear_results();
    QCOMPARE(m_view->card_count(), 0);
    server.release();
    QTRY_VERIFY(!m_view->cached_card_pixmap(QString::fromStdString(url)).isNull());
    // The late picture must not bring the removed card back.
    QCOMPARE(m_view->card_count(), 0);
}

void TestSearchResultsView::memory_cache_keeps_the_pictures_on_show()
{
    PictureServer server;
    const std::string first = server.url("/first.png");
    const std::string second = server.url("/second.png");
    m_view->update_results(payload_of({card_item("1", first)}));
    QTRY_VERIFY(!m_view->cached_card_pixmap(QString::fromStdString(first)).isNull());

    m_view->update_results(payload_of({card_item("2", second)}));
    QTRY_VERIFY(!card_picture(*m_view, 0).isNull());
    // No card shows the first address any more, so its picture has left memory. This bounds the
    // memory cache by what is on show.
    QVERIFY(m_view->cached_card_pixmap(QString::fromStdString(first)).isNull());

    // Shown again, it comes back from the disk cache, not from the server.
    m_view->update_results(payload_of({card_item("1", first)}));
    QTRY_VERIFY(!card_picture(*m_view, 0).isNull());
    settle_downloads();
    QCOMPARE(server.requests("/first.png"), 1);
}

void TestSearchResultsView::downloads_are_handed_over_in_batches()
{
    PictureServer server;
    const auto items_of = [&server](const std::string &prefix) {
        std::vector<ProductSummary> items;
        // Every card has its own address, so no picture is shared and the request count equals the
        // card count. The two prefixes keep the second list from finding the first one's pictures
        // in a cache.
        for (int i = 0; i < 120; ++i)
            items.push_back(card_item(std::to_string(i), server.url("/" + prefix + std::to_string(i) + ".png")));
        return items;
    };
    m_view->update_results(payload_of(items_of("a")));
    // Every batch follows the one before it until each card has its picture.
    for (int card = 0; card < 120; ++card)
        QTRY_VERIFY_WITH_TIMEOUT(!card_picture(*m_view, card).isNull(), 30000);
    QCOMPARE(server.all_requests(), 120);

    // Cards replaced before their downloads were handed over ask for nothing.
    m_view->update_results(payload_of(items_of("b")));
    // No event is processed between the two calls, so the downloads of the second list are still
    // waiting to be handed to the pool when its cards are replaced.
    m_view->update_results(payload_of({card_item("1")}));
    settle_downloads();
    QCOMPARE(server.all_requests(), 120);
}

void TestSearchResultsView::slow_server_leaves_the_interface_running()
{
    PictureServer server;
    std::vector<ProductSummary> items;
    for (int i = 0; i < 20; ++i)
        items.push_back(card_item(std::to_string(i), server.url("/held.png")));
    m_view->update_results(payload_of(items));
    // The answers are held back; the interface thread goes on serving events meanwhile.
    QTRY_VERIFY(server.requests("/held.png") >= 1);
    bool timer_ran = false;
    // Fires only if the event loop turns while the answers are outstanding.
    QTimer::singleShot(0, this, [&timer_ran] { timer_ran = true; });
    QTRY_VERIFY(timer_ran);
    m_view->search_input()->setText(QStringLiteral("다음"));
    m_view->search_btn()->click();
    QCOMPARE(m_view->status_label()->text(), QStringLiteral("'다음' 검색 중..."));
    // Lets the waiting downloads end, so that the drain in cleanup() is not held up by them.
    server.release();
}

void TestSearchResultsView::view_destroyed_while_downloads_run()
{
    PictureServer server;
    std::vector<ProductSummary> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(card_item(std::to_string(i), server.url("/held.png")));
    m_view->update_results(payload_of(items));
    // At least one download has to be running when the view goes, or the test would cover only
    // queued ones.
    QTRY_VERIFY(server.requests("/held.png") >= 1);
    // Destroyed before the answers are released, so the results come back with no view to receive
    // them. The reset in cleanup() then finds an empty pointer and does nothing.
    m_view.reset();
    server.release();
    settle_downloads();
    // Downloads still queued when the view went never reached the network.
    QVERIFY(server.requests("/held.png") < 40);
}

void TestSearchResultsView::memory_cache_accessors_for_the_queue()
{
    const QString url = QStringLiteral("https://example.com/raw.png");
    QVERIFY(m_view->cached_card_pixmap(url).isNull());
    // Storing a null picture must read back like an address that was never stored.
    m_view->store_card_pixmap(url, QPixmap());
    QVERIFY(m_view->cached_card_pixmap(url).isNull());
    // The 300x200 picture is stored in card form: it reads back as 180x180, and its corner is
    // green where the original is red.
    m_view->store_card_pixmap(url, QPixmap::fromImage(wide_picture()));
    const QImage stored = m_view->cached_card_pixmap(url).toImage();
    QCOMPARE(stored.size(), QSize(180, 180));
    QCOMPARE(QColor(stored.pixel(0, 0)), QColor(Qt::green));

    // A card with that address takes it from memory.
    m_view->update_results(payload_of({card_item("1", url.toStdString())}));
    // Checked straight after update_results(), before any download could deliver a picture.
    QVERIFY(!card_picture(*m_view, 0).isNull());
}

// Supplies main() with the application object that the widgets need. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSearchResultsView)
#include "test_search_results_view.moc"
