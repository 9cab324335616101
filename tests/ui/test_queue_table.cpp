/*
 * Checks what the queue table shows for given items, what its buttons do to the queue and the run
 * filter, and how its thumbnails are fetched and cached. One controller serves the whole run,
 * while each test starts with an empty queue, no run filter, an empty thumbnail folder and a new
 * table. Items reach the table in two ways: records() hands a snapshot straight to rebuild(), and
 * changes to the queue arrive through the controller's queue_changed signal. Pictures come from a
 * local HTTPS server that can hold its answers back, so a test can act in the middle of a
 * download.
 */
#include "support/https_server.h"
#include "support/offline_controller.h"
#include "support/picture_server.h"
#include "support/shop_records.h"
#include "ui/queue_table.h"
#include "ui/queue_thumbnail_downloader.h"
#include "ui/search_results_view.h"

#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "browser/browser_manager.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "ui/thumbnail_cache.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using vorn::Json;
using vorn::QueueTable;

namespace
{
// One flat colour is enough, since the tests tell pictures apart by their size.
QImage plain_picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x99, 0x66));
    return image;
}

QByteArray png_bytes(int width, int height) { return vorn::test::encoded_picture(plain_picture(width, height), "PNG"); }

// The pictures the tables show: 300x200 PNGs.
class PictureServer final
{
public:
    PictureServer() : m_server(plain_picture(300, 200)) {}

    QString url(const std::string &path) const { return m_server.address(path); }
    int requests(const std::string &path) const { return m_server.requests(path); }
    // Requests are counted even while their answers are held. Tests rely on this: they wait until
    // requests() reaches 1, change something, and then call release().
    void hold() { m_server.hold(); }
    void release() { m_server.release(); }

private:
    vorn::test::PictureServer m_server;
};

// Extra fields overwrite the defaults, so {{"size", "270"}} replaces "260". The defaults hold no
// variants, no status and no image address, which leaves those to the table's or the queue's own
// fallbacks.
Json queue_item(const std::string &id, const Json &extra = Json::object())
{
    Json item{{"id", id}, {"name", "상품 " + id}, {"size", "260"}, {"quantity", 1}};
    for (const auto &[key, value] : extra.items())
        item[key] = value;
    return item;
}

// Builds items without passing them through the queue, so they keep fields that add_item() would
// rewrite. An item of size "FREE" and quantity 5 stays one, where the queue would make it a
// variant of quantity 1.
vorn::QueueSnapshot records(std::initializer_list<Json> items)
{
    vorn::QueueSnapshot snapshot;
    for (const Json &item : items)
        snapshot.push_back(vorn::QueueItem::from_restored(item));
    return snapshot;
}

// Starts from the application's current palette and changes the two roles the status colours
// depend on: Base tells light from dark, Text is the colour of a completed row.
QPalette palette_with(const QString &base, const QString &text)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Base, QColor(base));
    palette.setColor(QPalette::Text, QColor(text));
    return palette;
}

bool cache_file_exists(const QString &url) { return QFile::exists(vorn::thumbnail_cache_file(url)); }

// A JSON value in a test data table.
struct Value
{
    Json json;
};
} // namespace

// Has to stand outside the namespaces and before the first addColumn<Value>() or QFETCH of a
// Value, since both need the type to be known to Qt's meta-type system.
Q_DECLARE_METATYPE(Value)

class TestQueueTable final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Taken before any test sets a palette of its own, so cleanup() can put it back.
        m_original_palette = QApplication::palette();
        m_offline = std::make_unique<vorn::test::OfflineController>();
        m_controller = m_offline->controller.get();
    }

    void init()
    {
        // No table exists at this point, so clearing the queue rebuilds nothing. The state must be
        // clean before the new table is made.
        queue().clear();
        m_controller->set_queue_run_filter(std::nullopt);
        QDir(vorn::paths::THUMBNAIL_CACHE_DIR()).removeRecursively();
        // Makes the cache folder again after its removal; tests write pictures into it directly
        // and expect downloads to land there.
        vorn::paths::ensure_directories();
        m_widget = std::make_unique<QueueTable>(*m_controller, nullptr);
        // Without the test authority's bundle, the local server's certificate would be refused and
        // each download would fail.
        m_widget->set_download_options(test_ca_options());
        // Tests that change the queue read the table in the very next statement. That works
        // because the signal is delivered directly, not through the event loop.
        connect(m_controller, &vorn::MainController::queue_changed, m_widget.get(), &QueueTable::rebuild);
    }

    // Runs after a failed test too. The table goes first, so it doesn't have to react to the
    // palette change.
    void cleanup()
    {
        m_widget.reset();
        QApplication::setPalette(m_original_palette);
    }

    void cleanupTestCase()
    {
        queue().clear();
        // The pointer is borrowed from m_offline and is cleared before its owner goes. Nothing may
        // call queue() after this.
        m_controller = nullptr;
        m_offline.reset();
    }

    void size_and_quantity_columns_data()
    {
        QTest::addColumn<Value>("item");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("quantity");

        // The variant with quantity 0 gets no line, and the sum is 2 + 0 = 2.
        QTest::newRow("zero quantity variant skipped")
            << Value{Json{{"size", "270 x2, 280 x0"},
                          {"quantity", 2},
                          {"variants", Json::array({Json{{"size", "270"}, {"quantity", 2}, {"size_index", 4}},
                                                    Json{{"size", "280"}, {"quantity", 0}, {"size_index", 5}}})}}}
            << QStringLiteral("270 — 2개") << QStringLiteral("2");
        // With no variant left to show, both columns fall back to the item's own size and quantity
        // instead of showing an empty cell and 0.
        QTest::newRow("every variant zero keeps the item's own")
            << Value{Json{{"size", "270 x0"},
                          {"quantity", 4},
                          {"variants", Json::array({Json{{"size", "270"}, {"quantity", 0}}})}}}
            << QStringLiteral("270 x0") << QStringLiteral("4");
        // Variants win over the item's own quantity: 2 + 1 = 3, not 99. Blanks around a size are
        // trimmed, and a quantity given as the text "1" counts as a number.
        QTest::newRow("lines joined, quantities summed")
            << Value{Json{{"size", "240 x2, 250 x1"},
                          {"quantity", 99},
                          {"variants", Json::array({Json{{"size", " 240 "}, {"quantity", 2}},
                                                    Json{{"size", "250"}, {"quantity", "1"}}})}}}
            << QStringLiteral("240 — 2개\n250 — 1개") << QStringLiteral("3");
        // An index stands in for a missing size, so the seller can still tell such variants apart.
        QTest::newRow("empty size with index")
            << Value{Json{{"size", ""},
                          {"variants", Json::array({Json{{"size", ""}, {"quantity", 1}, {"size_index", 3}}})}}}
            << QStringLiteral("#3 — 1개") << QStringLiteral("1");
        // A size of blanks counts as missing, and a null index gives nothing to fall back on,
        // which leaves the generic word.
        QTest::newRow("empty size without index")
            << Value{Json{{"variants", Json::array({Json{{"size", "  "}, {"quantity", 1}, {"size_index", nullptr}}})}}}
            << QStringLiteral("옵션 — 1개") << QStringLiteral("1");
        QTest::newRow("index zero counts as none")
            << Value{Json{{"variants", Json::array({Json{{"quantity", 2}, {"size_index", 0}}})}}}
            << QStringLiteral("옵션 — 2개") << QStringLiteral("2");
        // Sizes come from the site: "%1" or "%2" in one is text, not a place for the quantity.
        QTest::newRow("size holding %2") << Value{Json{
                                                {"variants", Json::array({Json{{"size", "%2"}, {"quantity", 3}}})}}}
                                         << QStringLiteral("%2 — 3개") << QStringLiteral("3");
        // Filling a pattern such as "%1 — %2개" with one arg() after another would break here: "US
        // %1" goes in first, and the second arg() then replaces the %1 inside the size, giving "US
        // 2 — %2개". Both texts must go in at the same time.
        QTest::newRow("size holding %1") << Value{Json{
                                                {"variants", Json::array({Json{{"size", "US %1"}, {"quantity", 2}},
                                                                          Json{{"size", "%2%1"}, {"quantity", 1}}})}}}
                                         << QStringLiteral("US %1 — 2개\n%2%1 — 1개") << QStringLiteral("3");
        QTest::newRow("no variants at all")
            << Value{Json{{"size", "FREE"}, {"quantity", 5}}} << QStringLiteral("FREE") << QStringLiteral("5");
        // With nothing to show at all, the cells still get a readable default.
        QTest::newRow("no size, no quantity")
            << Value{Json::object()} << QStringLiteral("ONE SIZE") << QStringLiteral("1");
        // A string, a number and an object whose quantity is no number: none of them yields a
        // line, and none may stop the rebuild. The item's own 250 and 1 remain.
        QTest::newRow("variants not a list, odd elements")
            << Value{Json{{"size", "250"},
                          {"quantity", 1},
                          {"variants", Json::array({"270", 3, Json{{"size", "280"}, {"quantity", "many"}}})}}}
            << QStringLiteral("250") << QStringLiteral("1");
    }

    void size_and_quantity_columns()
    {
        QFETCH(Value, item);
        QFETCH(QString, size);
        QFETCH(QString, quantity);

        // Uses records() because the queue would turn the items without variants into ones with a
        // variant, and the fallback rows would then test something else.
        m_widget->rebuild(records({item.json}));

        QCOMPARE(table()->item(0, QueueTable::SIZE_COLUMN)->text(), size);
        QCOMPARE(table()->item(0, QueueTable::QUANTITY_COLUMN)->text(), quantity);
    }

    // The same columns for items that went through the queue. No rebuild() is called; adding an
    // item is enough to update the table.
    void a_queued_item_shows_its_sizes_lines()
    {
        queue().add_item(vorn::test::item_from_fields(
            queue_item("1", {{"size", "240 x2, 250 x1"},
                             {"quantity", 3},
                             {"variants", Json::array({Json{{"size", "240"}, {"quantity", 2}, {"size_index", 2}},
                                                       Json{{"size", "250"}, {"quantity", 1}, {"size_index", 3}}})}})));
        // Blank size and quantity 0: the blank size ends up as the generic word, and the 0 doesn't
        // reach the table.
        queue().add_item(vorn::test::item_from_fields(Json{{"id", "2"}, {"size", "  "}, {"quantity", 0}}));

        QCOMPARE(table()->rowCount(), 2);
        QCOMPARE(table()->item(0, QueueTable::SIZE_COLUMN)->text(), QStringLiteral("240 — 2개\n250 — 1개"));
        QCOMPARE(table()->item(0, QueueTable::QUANTITY_COLUMN)->text(), QStringLiteral("3"));
        // The queue turns an item without variants into one variant of quantity 1 with its trimmed size.
        QCOMPARE(table()->item(1, QueueTable::SIZE_COLUMN)->text(), QStringLiteral("옵션 — 1개"));
        QCOMPARE(table()->item(1, QueueTable::QUANTITY_COLUMN)->text(), QStringLiteral("1"));
    }

    void text_columns_data()
    {
        QTest::addColumn<Value>("item");
        QTest::addColumn<QStringList>("texts"); // name, status, attempts, log, toast

        QTest::newRow("full") << Value{Json{{"id", "7"},
                                            {"name", "덩크 로우"},
                                            {"status", "진행"},
                                            {"failure_count", 4},
                                            {"last_log", "[12:00:01] 입력 중"},
                                            {"last_toast", "잠시 후 다시 시도"}}}
                              << QStringList{QStringLiteral("덩크 로우"), QStringLiteral("진행"), QStringLiteral("4"),
                                             QStringLiteral("[12:00:01] 입력 중"), QStringLiteral("잠시 후 다시 시도")};
        // A missing name falls back to the id, and the attempts column shows 0 instead of staying
        // empty.
        QTest::newRow("defaults") << Value{Json{{"id", "7"}}}
                                  << QStringList{QStringLiteral("7"), QStringLiteral("대기"), QStringLiteral("0"),
                                                 QString(), QString()};
        // Empty strings count as missing, so the name falls through the id to a fixed word.
        QTest::newRow("empty name and id")
            << Value{Json{{"id", ""}, {"name", ""}}}
            << QStringList{QStringLiteral("항목"), QStringLiteral("대기"), QStringLiteral("0"), QString(), QString()};
        // A number given as id is shown as text. A fractional failure count keeps its form: 2.0
        // shows as "2.0", not as "2".
        QTest::newRow("numbers as text") << Value{Json{{"id", 12345}, {"status", "Done"}, {"failure_count", 2.0}}}
                                         << QStringList{QStringLiteral("12345"), QStringLiteral("Done"),
                                                        QStringLiteral("2.0"), QString(), QString()};
        // A status the table doesn't know is shown as it is and not replaced by the default.
        QTest::newRow("unknown status word")
            << Value{Json{{"name", "x"}, {"status", "보류됨"}}}
            << QStringList{QStringLiteral("x"), QStringLiteral("보류됨"), QStringLiteral("0"), QString(), QString()};
    }

    void text_columns()
    {
        QFETCH(Value, item);
        QFETCH(QStringList, texts);

        m_widget->rebuild(records({item.json}));

        // The order has to match the texts column of the data table: name, status, attempts, log,
        // toast.
        const QStringList shown{
            table()->item(0, QueueTable::NAME_COLUMN)->text(), table()->item(0, QueueTable::STATUS_COLUMN)->text(),
            table()->item(0, QueueTable::ATTEMPTS_COLUMN)->text(), table()->item(0, QueueTable::LOG_COLUMN)->text(),
            table()->item(0, QueueTable::TOAST_COLUMN)->text()};
        QCOMPARE(shown, texts);
    }

    void status_colours_and_fonts_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("status");
        // An empty text here means that the cell must have no foreground of its own, so that the
        // view draws it in the palette's colour.
        QTest::addColumn<QString>("colour"); // empty: no brush
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("struck");

        const QString white = QStringLiteral("#ffffff");
        const QString dark = QStringLiteral("#303030");
        QTest::newRow("light 진행") << white << QStringLiteral("진행") << QStringLiteral("#1e70c1") << true << false;
        QTest::newRow("light 진행중") << white << QStringLiteral("진행중") << QStringLiteral("#1e70c1") << true
                                      << false;
        // The English words change the font alone: Processing is bold, Done and Complete are
        // struck out, and none of them gets a colour.
        QTest::newRow("light Processing") << white << QStringLiteral("Processing") << QString() << true << false;
        QTest::newRow("light 실패") << white << QStringLiteral("실패") << QStringLiteral("#c13a1e") << false << false;
        QTest::newRow("light 오류") << white << QStringLiteral("오류") << QStringLiteral("#c13a1e") << false << false;
        QTest::newRow("light 중단") << white << QStringLiteral("중단") << QStringLiteral("#b36f00") << false << false;
        // The expected colour is the palette's text colour, which the test sets to #101010. The
        // dark row for this status expects the same value, so it is no fixed colour of the light
        // theme.
        QTest::newRow("light 완료") << white << QStringLiteral("완료") << QStringLiteral("#101010") << false << true;
        QTest::newRow("light Done") << white << QStringLiteral("Done") << QString() << false << true;
        QTest::newRow("light Complete") << white << QStringLiteral("Complete") << QString() << false << true;
        QTest::newRow("light 대기") << white << QStringLiteral("대기") << QString() << false << false;
        QTest::newRow("light 확인 필요") << white << QStringLiteral("확인 필요") << QStringLiteral("#c13a1e") << true
                                         << false;
        QTest::newRow("light empty word") << white << QString() << QString() << false << false;
        // Statuses are matched exactly: a trailing blank here, or the small first letter in the
        // next row, makes the word an unknown one without colour or font.
        QTest::newRow("light 완료 with a blank") << white << QStringLiteral("완료 ") << QString() << false << false;
        QTest::newRow("light unknown") << white << QStringLiteral("processing") << QString() << false << false;
        QTest::newRow("dark 진행") << dark << QStringLiteral("진행") << QStringLiteral("#5eb2ff") << true << false;
        QTest::newRow("dark 실패") << dark << QStringLiteral("실패") << QStringLiteral("#ff7a6b") << false << false;
        QTest::newRow("dark 오류") << dark << QStringLiteral("오류") << QStringLiteral("#ff7a6b") << false << false;
        QTest::newRow("dark 중단") << dark << QStringLiteral("중단") << QStringLiteral("#ffc267") << false << false;
        QTest::newRow("dark 완료") << dark << QStringLiteral("완료") << QStringLiteral("#101010") << false << true;
        QTest::newRow("dark 대기") << dark << QStringLiteral("대기") << QString() << false << false;
        // The last two rows pin the switch between the two colour sets to neighbouring greys.
        // Their luminances, 0.4969 and 0.5029, lie on either side of one half; luminance_threshold
        // checks those numbers.
        QTest::newRow("#bbbbbb is dark") << QStringLiteral("#bbbbbb") << QStringLiteral("실패")
                                         << QStringLiteral("#ff7a6b") << false << false;
        QTest::newRow("#bcbcbc is light")
            << QStringLiteral("#bcbcbc") << QStringLiteral("실패") << QStringLiteral("#c13a1e") << false << false;
    }

    void status_colours_and_fonts()
    {
        QFETCH(QString, base);
        QFETCH(QString, status);
        QFETCH(QString, colour);
        QFETCH(bool, bold);
        QFETCH(bool, struck);
        // Set before the rebuild, so the row is built under the palette that the data row
        // describes. cleanup() restores the old one.
        QApplication::setPalette(palette_with(base, QStringLiteral("#101010")));

        m_widget->rebuild(records({queue_item("1", {{"status", status.toStdString()}})}));

        // The style covers the whole row, not just the status cell. The column number in the
        // failure message tells which cell was off.
        for (int column = 0; column < QueueTable::COLUMN_COUNT; ++column)
        {
            const QTableWidgetItem *cell = table()->item(0, column);
            const QVariant foreground = cell->data(Qt::ForegroundRole);
            if (colour.isEmpty())
                QVERIFY2(!foreground.isValid(), qPrintable(QString::number(column)));
            else
                QCOMPARE(foreground.value<QBrush>().color().name(), colour);
            QCOMPARE(cell->font().bold(), bold);
            QCOMPARE(cell->font().strikeOut(), struck);
        }
    }

    // Luminance isn't the plain grey level. For #bbbbbb the level is 187/255 = 0.733, but with the
    // sRGB curve removed it is ((0.733 + 0.055) / 1.055)^2.4 = 0.497, so this grey counts as dark
    // although it looks fairly bright.
    void luminance_threshold_data()
    {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<double>("luminance");

        QTest::newRow("white") << QStringLiteral("#ffffff") << 1.0;
        QTest::newRow("#303030") << QStringLiteral("#303030") << 0.0296;
        QTest::newRow("#bbbbbb") << QStringLiteral("#bbbbbb") << 0.4969;
        QTest::newRow("#bcbcbc") << QStringLiteral("#bcbcbc") << 0.5029;
        QTest::newRow("black") << QStringLiteral("#000000") << 0.0;
    }

    void luminance_threshold()
    {
        QFETCH(QString, colour);
        QFETCH(double, luminance);
        // The tolerance is far smaller than the 0.006 between #bbbbbb and #bcbcbc, so a result for
        // one can't pass as the other.
        QVERIFY2(std::abs(QueueTable::relative_luminance(QColor(colour)) - luminance) < 0.0005,
                 qPrintable(QString::number(QueueTable::relative_luminance(QColor(colour)))));
    }

    void status_tool_tip_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<Value>("last_error");
        QTest::addColumn<QString>("tool_tip");

        QTest::newRow("실패 with error") << QStringLiteral("실패") << Value{Json("재고 없음")}
                                         << QStringLiteral("재고 없음");
        QTest::newRow("오류 with error") << QStringLiteral("오류") << Value{Json("시간 초과")}
                                         << QStringLiteral("시간 초과");
        QTest::newRow("실패 without error") << QStringLiteral("실패") << Value{Json("")} << QString();
        // Json() is null, so the field is present but holds no text; the tool tip must stay empty
        // and not read "null".
        QTest::newRow("오류, error missing") << QStringLiteral("오류") << Value{Json()} << QString();
        // An error left over from an earlier attempt isn't shown once the item waits again.
        QTest::newRow("대기 with error") << QStringLiteral("대기") << Value{Json("재고 없음")} << QString();
    }

    void status_tool_tip()
    {
        QFETCH(QString, status);
        QFETCH(Value, last_error);
        QFETCH(QString, tool_tip);
        QApplication::setPalette(palette_with(QStringLiteral("#303030"), QStringLiteral("#eeeeee")));

        m_widget->rebuild(
            records({queue_item("1", {{"status", status.toStdString()}, {"last_error", last_error.json}})}));

        QCOMPARE(table()->item(0, QueueTable::STATUS_COLUMN)->toolTip(), tool_tip);
        // The error belongs to the status cell alone; a tool tip elsewhere in the row would be a
        // mistake.
        for (int column = 0; column < QueueTable::COLUMN_COUNT; ++column)
        {
            if (column != QueueTable::STATUS_COLUMN)
                QCOMPARE(table()->item(0, column)->toolTip(), QString());
        }
    }

    void summary_and_tab_title()
    {
        // Created before the queue changes, since last() needs at least one recorded signal.
        QSignalSpy titles(m_widget.get(), &QueueTable::tab_title_changed);
        QLabel *summary = m_widget->findChild<QLabel *>(QStringLiteral("queue_summary_label"));
        QLabel *macro_status = m_widget->findChild<QLabel *>(QStringLiteral("macro_status_label"));
        QVERIFY(summary && macro_status);

        for (const char *id : {"1", "2", "3"})
            queue().add_item(vorn::test::item_from_fields(queue_item(id)));
        // The count appears in three places, the summary label, tab_title() and the signal, and
        // they have to agree after each change.
        QCOMPARE(summary->text(), QStringLiteral("대기열 3건"));
        QCOMPARE(m_widget->tab_title(), QStringLiteral("대기열(3)"));
        QCOMPARE(titles.last().at(0).toString(), QStringLiteral("대기열(3)"));
        QCOMPARE(macro_status->text(), QStringLiteral("대기열 준비 완료"));

        queue().clear();
        QCOMPARE(summary->text(), QStringLiteral("대기열이 비어 있습니다."));
        QCOMPARE(m_widget->tab_title(), QStringLiteral("대기열"));
        QCOMPARE(titles.last().at(0).toString(), QStringLiteral("대기열"));
        QCOMPARE(table()->rowCount(), 0);
        // With an empty queue, the status label tells the seller how to fill it instead of
        // reporting that it is ready.
        QCOMPARE(macro_status->text(),
                 QStringLiteral("제품 검색 후 아이템을 더블클릭하여 대기열에 추가하면 실행이 가능합니다."));
    }

    void first_row_in_progress_is_selected()
    {
        // Row 0 has the longer word 진행중, which is coloured like 진행 but doesn't count for the
        // selection. Of rows 2 and 3, which both match, the first is chosen, and it is the single
        // selected row.
        m_widget->rebuild(records({queue_item("1", {{"status", "진행중"}}), queue_item("2", {{"status", "대기"}}),
                                   queue_item("3", {{"status", "진행"}}), queue_item("4", {{"status", "진행"}})}));
        QCOMPARE(table()->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(table()->selectionModel()->selectedRows().at(0).row(), 2);

        // Without a row in progress the selection stays where it was.
        table()->selectRow(1);
        // The new snapshot has one row fewer, but row 1 still exists, so the selection can survive
        // the rebuild.
        m_widget->rebuild(records({queue_item("1"), queue_item("2"), queue_item("3")}));
        QCOMPARE(table()->selectionModel()->selectedRows().at(0).row(), 1);
    }

    // The table takes the focus with no row chosen (the seller tabs to it, or the search page it
    // followed hides): its first cell becomes current, and nothing may mark it.
    void no_frame_without_a_chosen_row_data()
    {
        // The enum travels as an int, a type the test tables know without registration.
        QTest::addColumn<int>("reason");
        QTest::newRow("tab") << int(Qt::TabFocusReason);
        QTest::newRow("back tab") << int(Qt::BacktabFocusReason);
        QTest::newRow("window activated") << int(Qt::ActiveWindowFocusReason);
        QTest::newRow("other") << int(Qt::OtherFocusReason);
    }
    // Compares the pixels of the first row before and after the table takes the focus; a frame or
    // a highlight of any kind shows up as a difference.
    void no_frame_without_a_chosen_row()
    {
        QFETCH(int, reason);
        m_widget->resize(1200, 500);
        m_widget->show();
        m_widget->activateWindow();
        // Keyboard focus is given within an active window, so the checks on hasFocus() depend on
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(m_widget.get()));
        // Puts the focus on another widget first. The reference picture is then taken without
        // focus, and setFocus() below really moves it to the table.
        button("delete_completed_button")->setFocus();
        QTRY_VERIFY(button("delete_completed_button")->hasFocus());
        m_widget->rebuild(records({queue_item("1"), queue_item("2")}));
        QTableWidget *view = table();
        // Spans from the tick box to the name, including the column between them, so a mark on any
        // of these cells is caught.
        const QRect first_row = view->visualRect(view->model()->index(0, QueueTable::SELECT_COLUMN))
                                    .united(view->visualRect(view->model()->index(0, QueueTable::NAME_COLUMN)));
        const QImage unmarked = view->viewport()->grab(first_row).toImage();

        // As after the focus came by keyboard, when styles draw their focus frames.
        m_widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        view->setFocus(Qt::FocusReason(reason));
        QTRY_VERIFY(view->hasFocus());
        // A current cell is unavoidable once the table has the focus. Current isn't the same as
        // selected, and the next check makes sure that no row became selected with it.
        QCOMPARE(view->currentIndex(), view->model()->index(0, QueueTable::SELECT_COLUMN));
        QVERIFY(view->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(view->viewport()->grab(first_row).toImage(), unmarked);

        // A chosen row shows as chosen.
        view->selectRow(0);
        // This also proves the method of comparison: it does notice a marked row, so the equality
        // above means something.
        QVERIFY(view->viewport()->grab(first_row).toImage() != unmarked);
    }

    // Ticks are kept per row, and after a rebuild a row number may stand for another item.
    // Clearing them keeps an action from hitting an item the seller didn't choose.
    void ticks_are_cleared_by_every_rebuild()
    {
        for (const char *id : {"1", "2", "3"})
            queue().add_item(vorn::test::item_from_fields(queue_item(id)));
        tick(0);
        tick(2);
        QCOMPARE(m_widget->selected_row_indices(), QList<int>({0, 2}));

        queue().add_item(vorn::test::item_from_fields(queue_item("4")));

        QCOMPARE(m_widget->selected_row_indices(), QList<int>());
        for (int row = 0; row < table()->rowCount(); ++row)
        {
            const QTableWidgetItem *box = table()->item(row, QueueTable::SELECT_COLUMN);
            QCOMPARE(box->checkState(), Qt::Unchecked);
            QCOMPARE(box->text(), QString());
            // The exact set of flags: the box can be ticked and the row selected, but the cell
            // can't be edited as text.
            QCOMPARE(box->flags(), Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        }
    }

    void run_selected_items()
    {
        QSignalSpy messages(m_widget.get(), &QueueTable::message);
        // Keeps the filter as it was at the moment of each start. This shows that the filter is
        // set before the macro is started, not after.
        std::vector<std::optional<QStringList>> filters_at_start;
        bool accept = false;
        // The callback refers to locals of this method, while the table lives until cleanup().
        // Nothing may start the macro once the method has returned.
        m_widget->set_start_macro([&] {
            filters_at_start.push_back(m_controller->queue_run_filter());
            return accept;
        });

        m_widget->run_selected_items();
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("선택된 항목이 없습니다."));
        QVERIFY(filters_at_start.empty());

        // The first and the third item share a uid. Three ticked rows therefore give the filter
        // uid-a, uid-b, and the message speaks of two items, not three.
        queue().add_item(vorn::test::item_from_fields(queue_item("1", {{"queue_uid", "uid-a"}})));
        queue().add_item(vorn::test::item_from_fields(queue_item("2", {{"queue_uid", "uid-b"}})));
        queue().add_item(vorn::test::item_from_fields(queue_item("3", {{"queue_uid", "uid-a"}})));
        tick(0);
        tick(1);
        tick(2);
        m_widget->run_selected_items();

        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("선택된 2개 항목만 실행합니다."));
        QCOMPARE(filters_at_start.size(), std::size_t{1});
        QCOMPARE(filters_at_start.front(),
                 std::optional<QStringList>(QStringList{QStringLiteral("uid-a"), QStringLiteral("uid-b")}));
        // The start was refused, so the filter does not stay behind for a later run.
        QCOMPARE(m_controller->queue_run_filter(), std::nullopt);

        // The refused start left the ticks alone, so taking away rows 0 and 2 leaves row 1 with
        // uid-b. This time the start is accepted, and the filter has to stay in place for the run.
        accept = true;
        tick(0, false);
        tick(2, false);
        m_widget->run_selected_items();
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("선택된 1개 항목만 실행합니다."));
        QCOMPARE(m_controller->queue_run_filter(), std::optional<QStringList>(QStringList{QStringLiteral("uid-b")}));
    }

    void run_all_items()
    {
        QSignalSpy messages(m_widget.get(), &QueueTable::message);
        int starts = 0;
        m_widget->set_start_macro([&] {
            ++starts;
            return true;
        });

        m_widget->run_all_items();
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("실행할 항목이 없습니다."));
        QCOMPARE(starts, 0);

        queue().add_item(vorn::test::item_from_fields(queue_item("1")));
        // A filter left from an earlier run of selected items would silently restrict this one, so
        // running everything has to remove it.
        m_controller->set_queue_run_filter(QStringList{QStringLiteral("old")});
        m_widget->run_all_items();
        QCOMPARE(starts, 1);
        QCOMPARE(m_controller->queue_run_filter(), std::nullopt);
    }

    // An item whose payment press went unanswered says why and since when, and the seller settles it.
    void an_item_to_check_is_shown_and_settled_from_the_table()
    {
        const std::string sent_at = "2026-12-18T09:00:03+09:00";
        queue().add_item(vorn::test::item_from_fields(queue_item("1")));
        queue().add_item(vorn::test::item_from_fields(queue_item(
            "2", {{"status", "확인 필요"}, {"last_error", "결제 응답 없음"}, {"payment_sent_at", sent_at}})));
        auto *paid = m_widget->findChild<QPushButton *>(QStringLiteral("settle_paid_button"));
        auto *unpaid = m_widget->findChild<QPushButton *>(QStringLiteral("settle_unpaid_button"));
        QVERIFY(paid && unpaid);
        // The table isn't shown in this test, so isVisible() would be false for each child.
        // isHidden() tells whether the button itself was hidden.
        QVERIFY(!paid->isHidden() && !unpaid->isHidden());
        // The expected time is converted to the local zone just as the seller sees it, so the test
        // holds in any zone: 09:00:03+09:00 reads 09:00:03 in Korea and 00:00:03 in UTC.
        const QString when = QDateTime::fromString(QString::fromStdString(sent_at), Qt::ISODate)
                                 .toLocalTime()
                                 .toString(QStringLiteral("MM-dd HH:mm:ss"));
        const QString reason = QStringLiteral("[결제 요청 %1] 결제 응답 없음").arg(when);
        // The same text serves the toast column and the tool tip of the status cell, with the time
        // of the request in front of the error.
        QCOMPARE(table()->item(1, QueueTable::TOAST_COLUMN)->text(), reason);
        QCOMPARE(table()->item(1, QueueTable::STATUS_COLUMN)->toolTip(), reason);

        QSignalSpy messages(m_widget.get(), &QueueTable::message);
        table()->item(0, QueueTable::SELECT_COLUMN)->setCheckState(Qt::Checked); // needs no check
        paid->click();
        // A tick on an item that needs no check isn't enough: the click asks for a fitting
        // selection and leaves the status of the item to check as it was.
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("정리할 '확인 필요' 항목을 선택하세요."));
        QCOMPARE(queue().items()[1].status_text(), std::string("확인 필요"));

        table()->item(1, QueueTable::SELECT_COLUMN)->setCheckState(Qt::Checked);
        // Settled as unpaid, the item goes back to waiting and can run again. As no item to check
        // is left, both buttons disappear.
        unpaid->click();
        QCOMPARE(queue().items()[1].status_text(), std::string("대기"));
        QCOMPARE(queue().items()[0].status_text(), std::string("대기"));
        QVERIFY(paid->isHidden() && unpaid->isHidden());
    }

    void delete_completed_removes_only_exact_completed_status()
    {
        QSignalSpy messages(m_widget.get(), &QueueTable::message);
        m_widget->delete_completed_items();
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("삭제할 항목이 없습니다."));

        // Entries 0 and 5 hold the exact word and are deleted. Done and Complete are struck out in
        // the table like completed rows, yet they stay, and so does the word with a trailing
        // blank. That leaves the ids 1, 2, 3, 4 and 6.
        const std::vector<std::string> statuses{"완료", "Done", "대기", "완료 ", "Complete", "완료", "진행"};
        for (std::size_t i = 0; i < statuses.size(); ++i)
            queue().add_item(vorn::test::item_from_fields(queue_item(std::to_string(i), {{"status", statuses[i]}})));

        m_widget->delete_completed_items();

        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("완료된 2개 항목 삭제"));
        QCOMPARE(ids(), QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                     QStringLiteral("6")}));
        QCOMPARE(table()->rowCount(), 5);

        // An empty queue and a queue without completed items get different messages; the first
        // call above covered the empty one.
        m_widget->delete_completed_items();
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("완료된 항목이 없습니다."));
        QCOMPARE(queue().count(), 5);
    }

    void delete_selected_and_all()
    {
        QSignalSpy messages(m_widget.get(), &QueueTable::message);
        m_widget->delete_selected_items();
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("선택된 항목이 없습니다."));

        for (const char *id : {"0", "1", "2", "3"})
            queue().add_item(vorn::test::item_from_fields(queue_item(id)));
        // Rows 0 and 2 are ticked together because deleting moves the rows below up. Removing row
        // 0 and then row 2 of what is left would take id 3 instead of id 2; the ids checked
        // afterwards, 1 and 3, rule that out.
        tick(0);
        tick(2);
        m_widget->delete_selected_items();
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("선택된 2개 항목 삭제"));
        QCOMPARE(ids(), QStringList({QStringLiteral("1"), QStringLiteral("3")}));

        m_widget->delete_all_items();
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("전체 대기열 삭제"));
        QCOMPARE(queue().count(), 0);
        QCOMPARE(table()->rowCount(), 0);

        m_widget->delete_all_items();
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("삭제할 항목이 없습니다."));
    }

    void buttons_follow_login_macro_and_queue_data()
    {
        QTest::addColumn<bool>("logged_in");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("has_items");
        QTest::addColumn<bool>("run_enabled");
        QTest::addColumn<bool>("delete_enabled");

        // Deleting depends on the macro and the queue, not on the login: a seller who is logged
        // out can still empty the queue but can't run it.
        QTest::newRow("logged out, idle") << false << false << true << false << true;
        QTest::newRow("logged in, idle") << true << false << true << true << true;
        QTest::newRow("logged in, empty") << true << false << false << false << false;
        QTest::newRow("logged out, empty") << false << false << false << false << false;
        QTest::newRow("macro running") << true << true << true << false << false;
    }

    void buttons_follow_login_macro_and_queue()
    {
        QFETCH(bool, logged_in);
        QFETCH(bool, running);
        QFETCH(bool, has_items);
        QFETCH(bool, run_enabled);
        QFETCH(bool, delete_enabled);
        if (has_items)
            queue().add_item(vorn::test::item_from_fields(queue_item("1")));
        // Needed for the isVisible() checks, which are false for children of a window that isn't
        // shown.
        m_widget->show();

        // Two calls are checked together here: the running state is passed to both, and the
        // visibility and the enabled state of the buttons are compared after them.
        m_widget->show_running_buttons(running);
        m_widget->apply_state(logged_in, running);

        for (const char *name : {"run_selected_button", "run_all_button"})
        {
            // The run and delete buttons make room for the stop button while the macro runs, and
            // come back when it doesn't.
            QCOMPARE(button(name)->isVisible(), !running);
            QCOMPARE(button(name)->isEnabled(), run_enabled);
        }
        for (const char *name : {"delete_selected_button", "delete_all_button"})
        {
            QCOMPARE(button(name)->isVisible(), !running);
            QCOMPARE(button(name)->isEnabled(), delete_enabled);
        }
        // Deleting completed items stays possible in each of these states, even during a run or
        // with an empty queue, where it just reports that there is nothing to delete.
        QVERIFY(button("delete_completed_button")->isVisible());
        QVERIFY(button("delete_completed_button")->isEnabled());
        QCOMPARE(button("stop_macro_button")->isVisible(), running);
    }

    // The first two columns are fixed at 50 and 80. The rest is split into twelfths: at 1570, 1440
    // / 12 = 120 per share, with three shares for 360, two for 240 and one for 120. At 600 the
    // minimum widths take over; without the size column they already sum to 1000, which would
    // leave it -400.
    void column_widths_data()
    {
        QTest::addColumn<int>("viewport");
        QTest::addColumn<QList<int>>("widths");

        // The error message column has a share of its own, two twelfths; the others keep their proportions.
        QTest::newRow("1570") << 1570 << QList<int>{50, 80, 360, 120, 120, 120, 120, 360, 240};
        // Shares are rounded down: 1447 / 12 is 120.58, so three shares give 361, two give 241 and
        // one gives 120. Without the size column that makes 1453, and size takes the remaining
        // 1577 - 1453 = 124 so that no gap is left.
        QTest::newRow("remainder to the size column") << 1577 << QList<int>{50, 80, 361, 124, 120, 120, 120, 361, 241};
        // The minimums overflow: the size column would become negative and keeps its width.
        QTest::newRow("600") << 600 << QList<int>{50, 80, 300, 77, 60, 90, 60, 200, 160};
        // A viewport without width, as before the first layout, must not squeeze the columns.
        QTest::newRow("0 changes nothing") << 0 << QList<int>{77, 77, 77, 77, 77, 77, 77, 77, 77};
    }

    void column_widths()
    {
        QFETCH(int, viewport);
        QFETCH(QList<int>, widths);
        // Starts with a width that none of the computed results has, so a column still at 77 is
        // known to have been left alone.
        for (int column = 0; column < QueueTable::COLUMN_COUNT; ++column)
            table()->setColumnWidth(column, 77);

        m_widget->apply_column_widths(viewport);

        QList<int> applied;
        for (int column = 0; column < QueueTable::COLUMN_COUNT; ++column)
            applied.append(table()->columnWidth(column));
        QCOMPARE(applied, widths);
    }

    // The same widths as in the 1570 row, but reached through resizing, without calling
    // apply_column_widths() here.
    void column_widths_follow_the_viewport()
    {
        m_widget->resize(1800, 700);
        m_widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
        // The viewport is narrower than the window by its frames and margins. Adding the missing
        // difference to the window's width makes up for them: a viewport of 1776 in a window of
        // 1800 asks for 1594.
        m_widget->resize(m_widget->width() + 1570 - table()->viewport()->width(), 700);
        QTRY_COMPARE(table()->viewport()->width(), 1570);

        QList<int> applied;
        for (int column = 0; column < QueueTable::COLUMN_COUNT; ++column)
            applied.append(table()->columnWidth(column));
        QCOMPARE(applied, QList<int>({50, 80, 360, 120, 120, 120, 120, 360, 240}));
        // The columns fill the viewport exactly, the error message column with its share.
        QCOMPARE(std::accumulate(applied.begin(), applied.end(), 0), 1570);
    }

    // As at start-up: the page waits behind another tab until the seller picks it.
    void column_titles_show_with_the_page()
    {
        queue().add_item(vorn::test::item_from_fields(queue_item("1")));
        QTabWidget tabs;
        tabs.addTab(new QWidget(), QStringLiteral("검색"));
        tabs.addTab(m_widget.get(), QStringLiteral("대기열"));
        tabs.resize(1200, 600);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));

        // The header was laid out while its page was hidden, so its height and the viewport's
        // place below it are checked after the switch.
        tabs.setCurrentIndex(1);
        const QHeaderView *header = table()->horizontalHeader();
        QTRY_VERIFY(header->isVisible());
        QVERIFY(header->height() > 0);
        QCOMPARE(header->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("상품명"));
        // The rows start below the titles, not under them.
        QTRY_COMPARE(table()->viewport()->y(), header->geometry().bottom() + 1);
        QCOMPARE(table()->rowCount(), 1);
        // The first row must not begin above the viewport's upper edge, where it would be cut off.
        QVERIFY(table()->visualRect(table()->model()->index(0, 2)).top() >= 0);

        // addTab() gave the table a parent inside the local tab widget, which would delete it at
        // the end of this method although m_widget owns it. Removing the tab doesn't undo the
        // parentage, so that takes a step of its own.
        tabs.removeTab(1);
        m_widget->setParent(nullptr);
    }

    void thumbnail_rows_are_taller()
    {
        const int default_height = table()->verticalHeader()->defaultSectionSize();
        // The height follows from an address being there, not from a picture: the first address
        // isn't one to download from, yet its row is tall. An address of blanks counts as none.
        m_widget->rebuild(records({queue_item("1", {{"image_url", "javascript:alert(1)"}}), queue_item("2"),
                                   queue_item("3", {{"image_url", "   "}})}));
        QCOMPARE(table()->rowHeight(0), QueueTable::THUMBNAIL_ROW_HEIGHT);
        QCOMPARE(table()->rowHeight(1), default_height);
        QCOMPARE(table()->rowHeight(2), default_height);

        // A row that held a picture before goes back to the default height for an item without one.
        m_widget->rebuild(records({queue_item("2")}));
        QCOMPARE(table()->rowHeight(0), default_height);
    }

    // The first download is kept waiting while the table is rebuilt for the same items. The second
    // rebuild has to join the running download instead of starting another.
    void one_download_for_two_rebuilds()
    {
        PictureServer server;
        server.hold();
        const QString url = server.url("/dunk.png");
        const vorn::QueueSnapshot items =
            records({queue_item("1", {{"image_url", url.toStdString()}}), queue_item("2")});

        m_widget->rebuild(items);
        // Waiting for the request makes sure that the download is under way before the second
        // rebuild.
        QTRY_COMPARE(server.requests("/dunk.png"), 1);
        m_widget->rebuild(items);
        QVERIFY(thumbnail(0).isNull());
        server.release();

        QTRY_VERIFY(!thumbnail(0).isNull());
        // 300x200 is scaled into a square of 70 with its proportions kept: 200 * 70 / 300 = 46.7,
        // cut to 46.
        QCOMPARE(thumbnail(0).size(), QSize(70, 46));
        QCOMPARE(server.requests("/dunk.png"), 1);
        // The disk cache holds the picture as PNG under the address's name.
        QImageReader cached(vorn::thumbnail_cache_file(url));
        // The format is read from the file's bytes, so the check doesn't depend on the name of the
        // cache file.
        cached.setDecideFormatFromContent(true);
        QCOMPARE(cached.format(), QByteArray("png"));
        // The disk holds the picture in its full size; the scaling to 70 happens for the table
        // alone.
        QCOMPARE(cached.read().size(), QSize(300, 200));

        // From memory from now on: no disk, no network.
        QFile::remove(vorn::thumbnail_cache_file(url));
        // With the file gone and the request count still at 1, memory is the one source left. The
        // picture is checked without waiting, as it has to be there when rebuild() returns.
        m_widget->rebuild(items);
        QCOMPARE(thumbnail(0).size(), QSize(70, 46));
        QCOMPARE(server.requests("/dunk.png"), 1);
    }

    // An address without a picture and an answer that isn't a picture have to end in the same way.
    void failed_downloads_leave_no_picture_and_retry_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("404") << QStringLiteral("/missing.png");
        QTest::newRow("not a picture") << QStringLiteral("/garbage.png");
    }

    void failed_downloads_leave_no_picture_and_retry()
    {
        QFETCH(QString, path);
        PictureServer server;
        const QString url = server.url(path.toStdString());
        const vorn::QueueSnapshot items = records({queue_item("1", {{"image_url", url.toStdString()}})});

        // A failure changes nothing that can be seen in the table, so the downloader's finished
        // signal is what the test waits for.
        QSignalSpy done(downloader(), &vorn::QueueThumbnailDownloader::finished);
        m_widget->rebuild(items);
        QTRY_COMPARE(done.count(), 1);
        // A failed download is tried again by the next rebuild that shows its row.
        m_widget->rebuild(items);
        QTRY_COMPARE(done.count(), 2);
        QCOMPARE(server.requests(path.toStdString()), 2);

        QVERIFY(thumbnail(0).isNull());
        // A failed answer must not be stored, or later rebuilds would take it from the disk
        // instead of trying again.
        QVERIFY(!cache_file_exists(url));
        // The row stays tall because its item still has an address.
        QCOMPARE(table()->rowHeight(0), QueueTable::THUMBNAIL_ROW_HEIGHT);
    }

    void download_finishing_after_the_queue_changed_data()
    {
        QTest::addColumn<bool>("remove_downloading_item");
        // The row that should show the picture in the end, after one of the two items was removed.
        QTest::addColumn<int>("decorated_row"); // -1: none

        QTest::newRow("its row is gone") << true << -1;
        QTest::newRow("its item moved up") << false << 0;
    }

    void download_finishing_after_the_queue_changed()
    {
        QFETCH(bool, remove_downloading_item);
        QFETCH(int, decorated_row);
        PictureServer server;
        server.hold();
        const QString url = server.url("/late.png");
        queue().add_item(vorn::test::item_from_fields(queue_item("plain")));
        queue().add_item(vorn::test::item_from_fields(queue_item("pictured", {{"image_url", url.toStdString()}})));
        // The queue may change only once the download is under way; otherwise the test wouldn't
        // cover a late answer.
        QTRY_COMPARE(server.requests("/late.png"), 1);

        // Removing row 1 drops the item with the picture. Removing row 0 moves it from row 1 to
        // row 0, so a download that remembered its old row number would miss it.
        queue().remove_at(remove_downloading_item ? 1 : 0);
        QCOMPARE(table()->rowCount(), 1);
        QSignalSpy done(downloader(), &vorn::QueueThumbnailDownloader::finished);
        server.release();

        QTRY_COMPARE(done.count(), 1);
        // The result is kept on disk even when no row shows it any more.
        QVERIFY(cache_file_exists(url));
        // Checks both directions: the expected row has the picture, and no other row received it
        // by mistake.
        for (int row = 0; row < table()->rowCount(); ++row)
            QCOMPARE(!thumbnail(row).isNull(), row == decorated_row);

        // The picture stayed in memory: an item showing it later gets it without a second download.
        QFile::remove(vorn::thumbnail_cache_file(url));
        queue().add_item(vorn::test::item_from_fields(queue_item("again", {{"image_url", url.toStdString()}})));
        QVERIFY(!thumbnail(table()->rowCount() - 1).isNull());
        QCOMPARE(server.requests("/late.png"), 1);
    }

    void table_destroyed_while_a_download_waits()
    {
        // Declared before the table is destroyed and released after it, so the server is still
        // there while the download is being cancelled.
        PictureServer server;
        server.hold();
        const QString url = server.url("/slow.png");
        m_widget->rebuild(records({queue_item("1", {{"image_url", url.toStdString()}})}));
        QTRY_COMPARE(server.requests("/slow.png"), 1);

        // The download is cancelled rather than waited out (the server holds its answer for 20 s), and the
        // destructor has waited for it, so nothing can arrive for the table afterwards.
        QElapsedTimer clock;
        clock.start();
        // cleanup() resets the pointer again, which does nothing on an empty one.
        m_widget.reset();
        // Ten seconds lie well between a cancelled download and the 20 seconds the server would
        // hold its answer, so a slow machine doesn't fail the check.
        QVERIFY2(clock.elapsed() < 10000, "the destructor waited out the download");
        QVERIFY(!cache_file_exists(url));
    }

    void shares_pictures_with_the_search_view()
    {
        PictureServer server;
        vorn::SearchResultsView view;
        // A table of its own, since the one from init() has no search view. It holds a pointer to
        // the view, so the view is declared first and destroyed after it. It isn't connected to
        // the queue and is rebuilt by hand.
        QueueTable with_view(*m_controller, &view);
        with_view.set_download_options(test_ca_options());
        auto *shown = with_view.findChild<QTableWidget *>(QStringLiteral("queue_table"));
        const auto picture = [shown](int row) {
            return shown->item(row, QueueTable::THUMBNAIL_COLUMN)->data(Qt::DecorationRole).value<QPixmap>();
        };
        const QString from_search = server.url("/from_search.png");
        const QString downloaded = server.url("/downloaded.png");
        // The view turns the 300x200 picture into a square card of 180x180, which is the form the
        // table then finds.
        view.store_card_pixmap(from_search, QPixmap::fromImage(QImage::fromData(png_bytes(300, 200))));

        QSignalSpy done(with_view.findChild<vorn::QueueThumbnailDownloader *>(),
                        &vorn::QueueThumbnailDownloader::finished);
        with_view.rebuild(records({queue_item("1", {{"image_url", from_search.toStdString()}}),
                                   queue_item("2", {{"image_url", downloaded.toStdString()}})}));

        // The search view's card picture is shown at once and written to the disk cache as PNG.
        QCOMPARE(picture(0).size(), QSize(70, 70));
        QImageReader cached(vorn::thumbnail_cache_file(from_search));
        cached.setDecideFormatFromContent(true);
        QCOMPARE(cached.format(), QByteArray("png"));
        QCOMPARE(cached.read().size(), QSize(180, 180));
        // A download the table finished goes to the search view in card form.
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(picture(1).size(), QSize(70, 46));
        // Card form again: the view gets 180x180, not the table's small picture.
        QCOMPARE(view.cached_card_pixmap(downloaded).size(), QSize(180, 180));
        QCOMPARE(server.requests("/from_search.png"), 0);
        QCOMPARE(server.requests("/downloaded.png"), 1);
    }

    void a_picture_in_the_disk_cache_needs_no_download()
    {
        // No server of this test answers at that address, so a picture can come from the disk
        // cache alone.
        const QString url = QStringLiteral("https://127.0.0.1:1/cached.jpg");
        QImage jpeg(120, 240, QImage::Format_RGB32);
        jpeg.fill(Qt::red);
        QVERIFY(jpeg.save(vorn::thumbnail_cache_file(url), "JPG"));

        // Reading from the disk also goes through the downloader and ends with its finished
        // signal, so the first rebuild has to be waited for.
        QSignalSpy done(downloader(), &vorn::QueueThumbnailDownloader::finished);
        m_widget->rebuild(records({queue_item("1", {{"image_url", url.toStdString()}})}));

        QTRY_COMPARE(done.count(), 1);
        // The longer side is the height here: 240 becomes 70, and 120 becomes 35.
        QCOMPARE(thumbnail(0).size(), QSize(35, 70));
        // In memory now: the next rebuild shows it at once.
        m_widget->rebuild(records({queue_item("2"), queue_item("1", {{"image_url", url.toStdString()}})}));
        QCOMPARE(thumbnail(1).size(), QSize(35, 70));
    }

    // Loads a long queue from its file and checks that the rows, the selection and the fonts still
    // hold, and that repeated addresses don't cause repeated downloads.
    void twelve_hundred_items_from_the_queue_file()
    {
        Json entries = Json::array();
        const std::vector<std::string> odd_urls{"http://example.com/a.png", "file:///etc/passwd", "javascript:alert(1)",
                                                "", "   "};
        for (int n = 0; n < 1200; ++n)
        {
            Json entry{{"id", std::to_string(n)}, {"name", "상품 " + std::to_string(n)}, {"quantity", 1}};
            // The addresses repeat every five rows: rows 0 to 2 have one that isn't https, rows 3
            // and 4 have none worth the name.
            entry["image_url"] = odd_urls[static_cast<std::size_t>(n) % odd_urls.size()];
            // One row in progress, far down; every third one is completed. 999 is divisible by 3
            // and therefore struck out, while 700 isn't and keeps its own status.
            entry["status"] = n == 700 ? "진행" : (n % 3 == 0 ? "완료" : "대기");
            entries.push_back(entry);
        }
        QFile file(vorn::paths::QUEUE_STATE_FILE());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(Json{{"version", 1}, {"items", entries}}.dump()));
        file.close();

        // Has to exist before the queue is loaded, because the refusals may be reported right
        // away.
        QSignalSpy done(downloader(), &vorn::QueueThumbnailDownloader::finished);
        QCOMPARE(queue().load_minimal(), 1200);

        QCOMPARE(table()->rowCount(), 1200);
        QCOMPARE(m_widget->tab_title(), QStringLiteral("대기열(1200)"));
        QCOMPARE(table()->item(1199, QueueTable::NAME_COLUMN)->text(), QStringLiteral("상품 1199"));
        QCOMPARE(table()->item(1199, QueueTable::SIZE_COLUMN)->text(), QStringLiteral("옵션 — 1개"));
        QCOMPARE(table()->selectionModel()->selectedRows().at(0).row(), 700);
        QVERIFY(table()->item(999, QueueTable::NAME_COLUMN)->font().strikeOut());
        // Row 1 has the file address and is tall although nothing will be fetched for it; row 3
        // has an empty one and keeps the default height.
        QCOMPARE(table()->rowHeight(1), QueueTable::THUMBNAIL_ROW_HEIGHT);
        QCOMPARE(table()->rowHeight(3), table()->verticalHeader()->defaultSectionSize());
        // One attempt for each of the three distinct addresses that are not blank, all refused at once.
        QTRY_COMPARE(done.count(), 3);
        // The first five rows cover each of the five addresses once.
        for (int row = 0; row < 5; ++row)
            QVERIFY(thumbnail(row).isNull());
        // Nothing but https addresses is ever fetched, so nothing reached the cache.
        QCOMPARE(QDir(vorn::paths::THUMBNAIL_CACHE_DIR()).entryList(QDir::Files), QStringList());
    }

private:
    vorn::QueueManager &queue() { return m_controller->get_queue_manager(); }
    // Looks the widget up by its object name at each call, so it follows the table that init()
    // made and isn't usable after cleanup(). An unknown name gives null; button() works the same
    // way.
    QTableWidget *table() const { return m_widget->findChild<QTableWidget *>(QStringLiteral("queue_table")); }
    QPushButton *button(const char *name) const { return m_widget->findChild<QPushButton *>(QLatin1String(name)); }
    // A cell without a decoration gives a null pixmap, which the tests read as "no picture yet".
    QPixmap thumbnail(int row) const
    {
        return table()->item(row, QueueTable::THUMBNAIL_COLUMN)->data(Qt::DecorationRole).value<QPixmap>();
    }
    // Found by type, as a child of the table. It goes with the table, so a spy on it is of no use
    // after m_widget is reset.
    vorn::QueueThumbnailDownloader *downloader() const
    {
        return m_widget->findChild<vorn::QueueThumbnailDownloader *>();
    }
    // Sets the state of the tick box directly, without a click. The row must exist.
    void tick(int row, bool ticked = true)
    {
        table()->item(row, QueueTable::SELECT_COLUMN)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    // The product ids in queue order, which shows both what was deleted and that the rest kept its
    // order.
    QStringList ids()
    {
        QStringList result;
        for (const vorn::QueueItem &item : queue().items())
            result.append(QString::fromStdString(item.product_id()));
        return result;
    }
    // Default options apart from the authority that signed the local server's certificate.
    static vorn::PictureFetchOptions test_ca_options()
    {
        vorn::PictureFetchOptions options;
        options.ca_bundle = vorn::test::HttpsServer::test_ca_bundle();
        return options;
    }

    QPalette m_original_palette;
    std::unique_ptr<vorn::test::OfflineController> m_offline;
    // Borrowed from m_offline, which owns the controller; valid between initTestCase() and
    // cleanupTestCase().
    vorn::MainController *m_controller = nullptr;
    // Declared after m_offline and thus destroyed before it, as the table refers to the
    // controller.
    std::unique_ptr<QueueTable> m_widget;
};

QTEST_MAIN(TestQueueTable)
#include "test_queue_table.moc"
