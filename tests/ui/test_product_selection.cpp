/*
 * Drives the product selection flow from a picked card to a queued item, with a fake controller
 * standing in for the session that fetches details and stores requests. A test hands in a card,
 * which starts a fetch and opens a busy dialog, then feeds the fetch result back itself, so
 * nothing here waits on a network. That result leads to an error message, a refusal box or the
 * size dialog, and accepting the size dialog sends one request to the fake queue. Tests judge the
 * outcome by the messages emitted, the dialogs open and what the fake recorded.
 */
#include "ui/product_selection.h"
#include "ui/size_quantity_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QWidget>
#include <QtTest>

#include <memory>

using namespace vorn;

namespace
{
// The controller side of the flow, as the seller's session would answer it.
struct FakeController
{
    // The three flags are the fake's answers. They start out agreeing to everything, so a test
    // only sets the one it wants to turn into a refusal.
    bool logged_in = true;
    bool accept_fetch = true;
    bool accept_item = true;
    QStringList fetched;
    std::vector<Json> queued; // as the queue file will hold them

    // The lambdas capture this, so the fake must stay at the same address for as long as the
    // selection uses them. They read the flags when called, which lets a test change an answer
    // after the selection has been built.
    ProductSelectionPorts ports()
    {
        return {[this] { return logged_in; },
                [this](const QString &id) {
                    // The id is recorded even when the fetch is then declined, so the list shows
                    // what was asked for, not what was started.
                    fetched.push_back(id);
                    return accept_fetch;
                },
                [this](const QueueRequest &request) {
                    // A declined request leaves no trace in the queue, so an empty queue alone
                    // does not show whether the port was called.
                    if (accept_item)
                        queued.push_back(request.fields());
                    return accept_item;
                }};
    }
};

// The image address ends in the product id, which ties the image in a queued item to its card. The
// id is passed on untouched, blanks included, so tests can check how the flow handles them.
ProductCardData card(const std::string &id, const std::string &name = "조던 1")
{
    const QString product_id = QString::fromStdString(id);
    return {product_id, QString::fromStdString(name), QStringLiteral("1원"),
            QStringLiteral("https://img.example/") + product_id, std::nullopt};
}

// A product that storage sale is offered for, with these sizes.
ProductDetailPayload detail(const QString &id, const QStringList &sizes = {QStringLiteral("230"), QStringLiteral("240"),
                                                                           QStringLiteral("250")})
{
    // The true marks storage sale as available; with false there the flow ends in the refusal box
    // and no size dialog opens.
    return ProductDetailPayload::found({id, sizes, true, std::nullopt});
}
} // namespace

// QtTest runs the private slots as tests, with init and cleanup around each test and each data
// row. A slot whose name ends in _data supplies the rows for the slot of the same name without
// that ending.
class TestProductSelection final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusals_before_loading_data();
    void refusals_before_loading();
    void loading_shows_the_busy_dialog();
    void second_selection_while_loading_is_refused();
    void fetch_not_started();
    void result_for_another_product_is_ignored_data();
    void result_for_another_product_is_ignored();
    void detail_error();
    void storage_sale_refused_data();
    void storage_sale_refused();
    void chosen_sizes_go_to_the_queue();
    void product_without_sizes_offers_free();
    void cancel_adds_nothing();
    void refused_item_is_not_reported_as_added();
    void placeholders_in_outside_text_stay_as_given_data();
    void placeholders_in_outside_text_stay_as_given();
    void destroyed_with_dialogs_open();

private:
    // Kept out of the slots section, since QtTest would otherwise try to run it as a test.
    void _selection_reaches_size_dialog(const ProductDetailPayload &payload);

    // Members are destroyed in reverse order, so the spy and the selection go before the window
    // they depend on, even if cleanup has not run.
    std::unique_ptr<QWidget> m_window;
    FakeController m_controller;
    std::unique_ptr<ProductSelection> m_selection;
    std::unique_ptr<QSignalSpy> m_messages;
};

void TestProductSelection::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(800, 600);
    m_window->show();
    // Assigning a fresh value resets flags and records but keeps the object's address, which the
    // ports captured below rely on.
    m_controller = FakeController{};
    // The id source is fixed to one value so that the whole queued item can be compared exactly.
    m_selection = std::make_unique<ProductSelection>(m_controller.ports(), m_window.get(),
                                                     [] { return QStringLiteral("uid-1"); });
    m_messages = std::make_unique<QSignalSpy>(m_selection.get(), &ProductSelection::message);
}

void TestProductSelection::cleanup()
{
    // Teardown runs opposite to init: the spy watches the selection, and the selection holds a raw
    // pointer to the window.
    m_messages.reset();
    m_selection.reset();
    m_window.reset();
}

// Takes the first argument of each recorded signal, oldest first, so last() on the result is the
// newest message. Calling last() needs at least one message to have been recorded.
QStringList messages_of(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts.push_back(arguments.at(0).toString());
    return texts;
}

void TestProductSelection::refusals_before_loading_data()
{
    QTest::addColumn<bool>("logged_in");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("message");
    // The id is valid here, so only the missing login can cause the refusal.
    QTest::newRow("logged out") << false << QStringLiteral("1")
                                << QStringLiteral("로그인 후 대기열에 추가할 수 있습니다.");
    QTest::newRow("no id") << true << QString() << QStringLiteral("유효한 제품 ID를 찾을 수 없습니다.");
    QTest::newRow("blank id") << true << QStringLiteral("   ") << QStringLiteral("유효한 제품 ID를 찾을 수 없습니다.");
}

void TestProductSelection::refusals_before_loading()
{
    QFETCH(bool, logged_in);
    QFETCH(QString, id);
    QFETCH(QString, message);
    m_controller.logged_in = logged_in;
    m_selection->handle_product_selection(card(id.toStdString()));
    // Comparing the whole list also proves that exactly one message was sent; a loading message
    // before the refusal would fail the test.
    QCOMPARE(messages_of(*m_messages), QStringList{message});
    QVERIFY(m_controller.fetched.isEmpty());
    QVERIFY(!m_selection->is_detail_loading());
    QVERIFY(!m_selection->detail_progress_dialog());
}

void TestProductSelection::loading_shows_the_busy_dialog()
{
    // A card without a title of its own goes by its second name.
    m_selection->handle_product_selection(
        {QStringLiteral(" 77 "), QString(), QString(), std::nullopt, QStringLiteral("Nike")});
    // The card's id was " 77 ", so this shows the blanks are trimmed before the fetch and before
    // the id is kept as pending.
    QCOMPARE(m_controller.fetched, QStringList{QStringLiteral("77")});
    QVERIFY(m_selection->is_detail_loading());
    QCOMPARE(m_selection->pending_detail_entry()->product_id, QStringLiteral("77"));
    QCOMPARE(m_selection->pending_detail_entry()->name, QStringLiteral("Nike"));
    QCOMPARE(messages_of(*m_messages), QStringList{QStringLiteral("'Nike' 상세 정보를 불러오는 중입니다...")});

    QProgressDialog *busy = m_selection->detail_progress_dialog();
    QVERIFY(busy);
    QVERIFY(busy->isVisible());
    QCOMPARE(busy->windowTitle(), QStringLiteral("상품 정보 로딩"));
    QCOMPARE(busy->labelText(), QStringLiteral("'Nike' 상세 정보를 불러오는 중입니다..."));
    // An equal minimum and maximum of 0 makes Qt show a moving busy bar instead of a percentage.
    QCOMPARE(busy->minimum(), 0);
    QCOMPARE(busy->maximum(), 0);
    QCOMPARE(busy->windowModality(), Qt::ApplicationModal);
    // No button means the seller has no cancel button to end the wait with; the result is what
    // closes the dialog.
    QVERIFY(busy->findChildren<QPushButton *>().isEmpty());

    // A QPointer turns null when its object is destroyed, so it can tell a deleted dialog from one
    // that was merely hidden or forgotten.
    const QPointer<QProgressDialog> watched = busy;
    m_selection->on_detail_result(ProductDetailPayload::failed(QStringLiteral("77"), QStringLiteral("x")));
    QVERIFY(!m_selection->is_detail_loading());
    QVERIFY(!m_selection->detail_progress_dialog());
    // The selection drops its pointer at once, but the dialog itself may be deleted later by the
    // event loop, so this check keeps processing events until it is gone or time runs out.
    QTRY_VERIFY(!watched);
}

void TestProductSelection::second_selection_while_loading_is_refused()
{
    m_selection->handle_product_selection(card("1"));
    m_selection->handle_product_selection(card("2"));
    QCOMPARE(m_controller.fetched, QStringList{QStringLiteral("1")});
    QCOMPARE(messages_of(*m_messages).last(),
             QStringLiteral("다른 상품 정보를 불러오는 중입니다. 잠시만 기다려주세요."));
    // The refused card must not replace the pending one, or the answer for product 1 would no
    // longer match.
    QCOMPARE(m_selection->pending_detail_entry()->product_id, QStringLiteral("1"));
}

void TestProductSelection::fetch_not_started()
{
    m_controller.accept_fetch = false;
    m_selection->handle_product_selection(card("1"));
    // The loading message goes out before the fetch port is asked, so a declined fetch yields two
    // messages. The state set up for loading must then be undone, as the next checks show.
    QCOMPARE(messages_of(*m_messages),
             (QStringList{QStringLiteral("'조던 1' 상세 정보를 불러오는 중입니다..."),
                          QStringLiteral("다른 상품 정보를 불러오는 중입니다. 잠시 후 다시 시도해주세요.")}));
    QVERIFY(!m_selection->is_detail_loading());
    QVERIFY(!m_selection->pending_detail_entry());
    QVERIFY(!m_selection->detail_progress_dialog());

    // A late answer for it opens nothing.
    m_selection->on_detail_result(detail(QStringLiteral("1")));
    QVERIFY(!m_selection->size_dialog());
}

void TestProductSelection::result_for_another_product_is_ignored_data()
{
    QTest::addColumn<QString>("product_id");
    QTest::addColumn<bool>("failed");
    QTest::newRow("other product") << QStringLiteral("2") << false;
    QTest::newRow("other product failed") << QStringLiteral("2") << true;
    QTest::newRow("no product id") << QString() << false;
    // Card ids are trimmed but result ids are matched exactly: " 1" does not count as an answer
    // for the pending "1".
    QTest::newRow("id with spaces") << QStringLiteral(" 1") << false;
}

void TestProductSelection::result_for_another_product_is_ignored()
{
    QFETCH(QString, product_id);
    QFETCH(bool, failed);
    m_selection->handle_product_selection(card("1"));
    // Counted after the loading message, so any further message caused by the stray result shows
    // up as a difference.
    const qsizetype before = m_messages->count();
    m_selection->on_detail_result(failed ? ProductDetailPayload::failed(product_id, QStringLiteral("x"))
                                         : detail(product_id, {QStringLiteral("230")}));
    QVERIFY(m_selection->is_detail_loading());
    QVERIFY(m_selection->detail_progress_dialog());
    QVERIFY(!m_selection->size_dialog());
    QCOMPARE(m_messages->count(), before);

    // Its own result still gets through afterwards.
    m_selection->on_detail_result(detail(QStringLiteral("1")));
    QVERIFY(!m_selection->is_detail_loading());
    QVERIFY(m_selection->size_dialog());
}

void TestProductSelection::detail_error()
{
    m_selection->handle_product_selection(card("1"));
    m_selection->on_detail_result(
        ProductDetailPayload::failed(QStringLiteral("1"), QStringLiteral("브라우저가 닫혔습니다")));
    QCOMPARE(messages_of(*m_messages).last(), QStringLiteral("상세 정보를 불러오지 못했습니다: 브라우저가 닫혔습니다"));
    QVERIFY(!m_selection->size_dialog());
    QVERIFY(!m_selection->refusal_box());
}

void TestProductSelection::storage_sale_refused_data()
{
    // A separate flag is needed because a missing message and an empty one are different inputs,
    // though both must fall back to the standard text.
    QTest::addColumn<bool>("has_message");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("no message") << false << QString() << QStringLiteral("보관 판매를 지원하지 않는 상품입니다.");
    QTest::newRow("empty message") << true << QString() << QStringLiteral("보관 판매를 지원하지 않는 상품입니다.");
    QTest::newRow("site message") << true << QStringLiteral("브랜드 배송 제품은 보관판매 신청이 불가합니다.")
                                  << QStringLiteral("브랜드 배송 제품은 보관판매 신청이 불가합니다.");
}

void TestProductSelection::storage_sale_refused()
{
    QFETCH(bool, has_message);
    QFETCH(QString, message);
    QFETCH(QString, text);
    m_selection->handle_product_selection(card("1"));
    // The size list is empty as well, yet no FREE size is offered: the refusal is decided before
    // sizes matter.
    m_selection->on_detail_result(ProductDetailPayload::found(
        {QStringLiteral("1"), {}, false, has_message ? std::optional(message) : std::nullopt}));
    QCOMPARE(messages_of(*m_messages).last(), text);
    QMessageBox *box = m_selection->refusal_box();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("보관 판매 불가"));
    QCOMPARE(box->text(), text);
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QVERIFY(!m_selection->size_dialog());
    QVERIFY(!m_selection->is_detail_loading());

    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!m_selection->refusal_box());
}

// Runs the flow up to the handling of the result, taking the card's id from the payload so that
// the two match. It does not check that the dialog opened, so callers do that themselves.
void TestProductSelection::_selection_reaches_size_dialog(const ProductDetailPayload &payload)
{
    m_selection->handle_product_selection(card(payload.product_id().toStdString()));
    m_selection->on_detail_result(payload);
}

void TestProductSelection::chosen_sizes_go_to_the_queue()
{
    _selection_reaches_size_dialog(
        detail(QStringLiteral("1"), {QStringLiteral("230"), QStringLiteral("240"), QStringLiteral("250")}));
    SizeQuantityDialog *dialog = m_selection->size_dialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(dialog->sizes(), (QStringList{QStringLiteral("230"), QStringLiteral("240"), QStringLiteral("250")}));

    dialog->row_combo(0)->setCurrentText(QStringLiteral("240"));
    dialog->row_spin(0)->setValue(2);
    // The second row exists only after this click, so row 1 must not be touched before it.
    dialog->add_button()->click();
    dialog->row_combo(1)->setCurrentText(QStringLiteral("250"));
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();

    // Two sizes still make one queued item; they become its variants.
    QCOMPARE(m_controller.queued.size(), std::size_t{1});
    // The total quantity is 2 + 1 = 3. A variant's size_index is its place in the offered list
    // counted from 1, so 240 in 230, 240, 250 gets 2 and 250 gets 3, whichever row it was chosen
    // in.
    const Json expected = {{"id", "1"},
                           {"name", "조던 1"},
                           {"size", "240 x2, 250 x1"},
                           {"quantity", 3},
                           {"variants",
                            {{{"size", "240"}, {"quantity", 2}, {"size_index", 2}},
                             {{"size", "250"}, {"quantity", 1}, {"size_index", 3}}}},
                           {"product_url", "https://kream.co.kr/products/1"},
                           {"queue_uid", "uid-1"},
                           {"image_url", "https://img.example/1"}};
    // Comparing the dumped text makes the order of the fields count too, and a mismatch prints
    // both items in readable form.
    QCOMPARE(QString::fromStdString(m_controller.queued.front().dump()), QString::fromStdString(expected.dump()));
    QCOMPARE(messages_of(*m_messages).last(), QStringLiteral("대기열에 '조던 1' 추가 (2개 사이즈)"));
    QTRY_VERIFY(!m_selection->size_dialog());
}

void TestProductSelection::product_without_sizes_offers_free()
{
    _selection_reaches_size_dialog(detail(QStringLiteral("1"), {}));
    SizeQuantityDialog *dialog = m_selection->size_dialog();
    QVERIFY(dialog);
    // An empty size list is replaced by a single made-up size, so the dialog has something to
    // choose and the item gets a variant with index 1.
    QCOMPARE(dialog->sizes(), QStringList{QStringLiteral("FREE")});
    dialog->row_spin(0)->setValue(3);
    dialog->accept();
    QCOMPARE(m_controller.queued.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(m_controller.queued.front()["variants"].dump()),
             QStringLiteral(R"([{"size":"FREE","quantity":3,"size_index":1}])"));
    QCOMPARE(QString::fromStdString(m_controller.queued.front()["size"].get<std::string>()), QStringLiteral("FREE x3"));
}

void TestProductSelection::cancel_adds_nothing()
{
    _selection_reaches_size_dialog(detail(QStringLiteral("1")));
    SizeQuantityDialog *dialog = m_selection->size_dialog();
    QVERIFY(dialog);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(m_controller.queued.empty());
    QCOMPARE(messages_of(*m_messages).last(), QStringLiteral("대기열 추가를 취소했습니다."));

    // The flow is idle again.
    m_selection->handle_product_selection(card("2"));
    // A fetch for product 2 proves the point, since a flow still loading would have refused the
    // card without asking the controller.
    QCOMPARE(m_controller.fetched.last(), QStringLiteral("2"));
}

void TestProductSelection::refused_item_is_not_reported_as_added()
{
    m_controller.accept_item = false;
    _selection_reaches_size_dialog(detail(QStringLiteral("1")));
    SizeQuantityDialog *dialog = m_selection->size_dialog();
    QVERIFY(dialog);
    // Taken with the dialog already open, so it includes the loading message and leaves only what
    // accepting adds.
    const qsizetype before = m_messages->count();
    dialog->accept();
    QVERIFY(m_controller.queued.empty());
    // The controller's refusal is the last thing the seller reads.
    QCOMPARE(m_messages->count(), before);
    QTRY_VERIFY(!m_selection->size_dialog());
}

// Names and sizes come from the site; "%1" in them is text, not a place for the next value.
void TestProductSelection::placeholders_in_outside_text_stay_as_given_data()
{
    // The rows cover what chained QString::arg calls would spoil. Filling "%1 x%2" with the size
    // "%2" gives "%2 x%2", and the quantity 2 would then replace both markers and yield "2 x2"
    // instead of "%2 x2".
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("added");
    QTest::newRow("name with %1") << QStringLiteral("%1 에디션") << QStringLiteral("240") << QStringLiteral("240 x2")
                                  << QStringLiteral("대기열에 '%1 에디션' 추가 (1개 사이즈)");
    QTest::newRow("name with %2") << QStringLiteral("조던 %2") << QStringLiteral("240") << QStringLiteral("240 x2")
                                  << QStringLiteral("대기열에 '조던 %2' 추가 (1개 사이즈)");
    QTest::newRow("size with %2") << QStringLiteral("조던 1") << QStringLiteral("%2") << QStringLiteral("%2 x2")
                                  << QStringLiteral("대기열에 '조던 1' 추가 (1개 사이즈)");
    QTest::newRow("size with %1%2") << QStringLiteral("%2%1") << QStringLiteral("US %1%2")
                                    << QStringLiteral("US %1%2 x2")
                                    << QStringLiteral("대기열에 '%2%1' 추가 (1개 사이즈)");
}

void TestProductSelection::placeholders_in_outside_text_stay_as_given()
{
    QFETCH(QString, name);
    QFETCH(QString, size);
    QFETCH(QString, summary);
    QFETCH(QString, added);
    m_selection->handle_product_selection(card("1", name.toStdString()));
    m_selection->on_detail_result(detail(QStringLiteral("1"), {size}));
    SizeQuantityDialog *dialog = m_selection->size_dialog();
    QVERIFY(dialog);
    dialog->row_spin(0)->setValue(2);
    dialog->accept();

    QCOMPARE(m_controller.queued.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(m_controller.queued.front()["size"].get<std::string>()), summary);
    // The stored name is checked apart from the message, since each could be altered on its own.
    QCOMPARE(QString::fromStdString(m_controller.queued.front()["name"].get<std::string>()), name);
    QCOMPARE(messages_of(*m_messages).last(), added);
}

void TestProductSelection::destroyed_with_dialogs_open()
{
    m_selection->handle_product_selection(card("1"));
    const QPointer<QProgressDialog> busy = m_selection->detail_progress_dialog();
    QVERIFY(busy);
    // The spy goes first because it watches the selection destroyed on the next line. The later
    // resets in cleanup then find empty pointers and do nothing.
    m_messages.reset();
    m_selection.reset();
    // Checked without running the event loop and while the window still exists, so the dialog has
    // to be deleted together with the selection, not later and not by the window.
    QVERIFY(!busy);
}

// Supplies main with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TestProductSelection)
#include "test_product_selection.moc"
