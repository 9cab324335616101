// The program as the seller meets it: start-up builds the real window, the controller, the plugins
// and the browser; every step goes through the window's widgets with mouse and keyboard, against the
// local shop in headless Chromium, with the credentials in the system's keyring. The cases share one
// application and one browser and build on each other, in order.

#include "bootstrap/app.h"
#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "site/site.h"
#include "support/json_compare.h"
#include "support/marketplace_fixture.h"
#include "support/secret_scan.h"
#include "support/shop_timings.h"
#include "support/test_support.h"
#include "ui/login_popup.h"

#include "support/process_tree.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <future>
#include <map>
#include <utility>

using namespace vorn;

namespace
{
const QString EMAIL = QStringLiteral("e2e-seller@vorn.test");
// Distinctive, so that finding it anywhere means it leaked.
const QString PASSWORD = QStringLiteral("e2e-Secret-9137!");

const std::string CATEGORY_TOAST = "현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.";
const std::string EXCESS_TOAST = "신청 가능 수량을 초과하였습니다. 잠시 후 다시 시도해주세요.";

// Generous bounds: each covers a browser start, a login or a whole run on a loaded machine.
constexpr int STEP_MS = 30000;
constexpr int RUN_MS = 90000;

// Queue table columns.
constexpr int NAME_COLUMN = 2;
constexpr int SIZE_COLUMN = 3;
constexpr int QUANTITY_COLUMN = 4;
constexpr int STATUS_COLUMN = 5;
constexpr int ATTEMPTS_COLUMN = 6;
constexpr int TOAST_COLUMN = 8;

struct Product
{
    std::string id;
    QString name;
};
const Product DUNK{"5001", QStringLiteral("E2E Dunk Low Black")};
const Product FORCE{"5002", QStringLiteral("E2E Air Force One")};
const Product JORDAN{"5003", QStringLiteral("E2E Jordan High")};
const Product SAMBA{"5004", QStringLiteral("E2E Samba Classic")};

Json catalogue()
{
    Json products = Json::array();
    for (const Product &product : {DUNK, FORCE, JORDAN, SAMBA})
        products.push_back(Json{{"id", product.id},
                                {"brand", "E2E"},
                                {"name", product.name.toStdString()},
                                {"price", "139,000원"},
                                {"sizes", Json::array({"230", "240", "250", "260"})}});
    return products;
}

// What the site must have received for a request of these sizes: every row of the form, the others 0.
Json form_quantities(const std::map<std::string, int> &chosen)
{
    Json rows{{"230", 0}, {"240", 0}, {"250", 0}, {"260", 0}};
    for (const auto &[size, quantity] : chosen)
        rows[size] = quantity;
    return rows;
}

using Choice = std::pair<QString, int>; // size, quantity

// Waits shortened for the local shop; the product's own waits stay as they are.
StartupOptions local_shop_start_up()
{
    StartupOptions options;
    options.chrome_binary = QStringLiteral("/usr/bin/chromium");
    options.plugins.login = test::local_shop_login_timings();
    options.plugins.macro = test::local_shop_macro_timings();
    options.plugins.credential_store = &test::own_system_credential_store();
    return options;
}

// Helpers that verify return early; the calling case stops there too.
#define STEP(call)                                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

template <typename T> T *child(const QObject *parent, const QString &name) { return parent->findChild<T *>(name); }

// The one visible dialog of that name among the window's children (closed ones may await deletion).
template <typename T> T *visible_dialog(const QWidget *window, const QString &name)
{
    for (T *dialog : window->findChildren<T *>(name))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}
} // namespace

class TestEndToEnd final : public QObject
{
    Q_OBJECT

public:
    // Starts the shop before the application exists, so the site's address is set as a seller's
    // environment would set it before start-up.
    bool start_site()
    {
        if (!m_market.start())
        {
            qWarning("%s", qPrintable(m_market.error()));
            return false;
        }
        m_market.name_as_site();
        qputenv("KREAM_HEADLESS", "1");
        return true;
    }

    void set_application(Application *app) { m_app = app; }

private:
    test::MarketplaceFixture m_market;
    Application *m_app = nullptr;
    // Every toast text each product's row showed, in order, once per toast.
    QMap<QString, QStringList> m_toasts_shown;
    QMap<QString, int> m_most_attempts;

    MainWindow &window() { return *m_app->main_window; }
    QTableWidget &table() { return *child<QTableWidget>(&window(), QStringLiteral("queue_table")); }
    QPushButton &queue_button(const char *name) { return *child<QPushButton>(&window(), QLatin1String(name)); }
    QWidget &search_view() { return *child<QWidget>(&window(), QStringLiteral("search_view")); }

    static void click(QAbstractButton *button)
    {
        QVERIFY(button);
        QVERIFY2(button->isVisible() && button->isEnabled(), qPrintable(button->objectName()));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void open_tab(const QString &title)
    {
        auto *tabs = child<QTabWidget>(&window(), QStringLiteral("main_tabs"));
        int index = -1;
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i).startsWith(title))
                index = i;
        QVERIFY(index >= 0);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
        QTRY_COMPARE(tabs->currentIndex(), index);
    }

    int row_of(const QString &name)
    {
        for (int row = 0; row < table().rowCount(); ++row)
            if (table().item(row, NAME_COLUMN) && table().item(row, NAME_COLUMN)->text() == name)
                return row;
        return -1;
    }
    QString cell(const QString &name, int column)
    {
        const int row = row_of(name);
        const QTableWidgetItem *item = row < 0 ? nullptr : table().item(row, column);
        return item ? item->text() : QString();
    }
    QString status(const Product &product) { return cell(product.name, STATUS_COLUMN); }

    // The window in its idle state; the queue tab need not be the one shown.
    bool run_ended()
    {
        return !window().is_macro_running() && !queue_button("run_all_button").isHidden() &&
               queue_button("stop_macro_button").isHidden();
    }

    // What the rows show is written down as it is drawn, since the run's end wipes the notes.
    void watch_queue_notes()
    {
        connect(table().model(), &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &top_left, const QModelIndex &bottom_right) {
                    if (top_left.column() > TOAST_COLUMN || bottom_right.column() < TOAST_COLUMN)
                        return;
                    for (int row = top_left.row(); row <= bottom_right.row(); ++row)
                    {
                        const QTableWidgetItem *name = table().item(row, NAME_COLUMN);
                        const QTableWidgetItem *toast = table().item(row, TOAST_COLUMN);
                        const QTableWidgetItem *attempts = table().item(row, ATTEMPTS_COLUMN);
                        const QTableWidgetItem *status = table().item(row, STATUS_COLUMN);
                        if (!name || !toast || !attempts || !status)
                            continue;
                        // While its payment's answer is awaited the column shows the payment's record.
                        if (status->text() == QStringLiteral("확인 필요"))
                            continue;
                        QStringList &shown = m_toasts_shown[name->text()];
                        if (!toast->text().isEmpty() && (shown.isEmpty() || shown.back() != toast->text()))
                            shown << toast->text();
                        m_most_attempts[name->text()] =
                            std::max(m_most_attempts.value(name->text()), attempts->text().toInt());
                    }
                });
    }

    void log_in_through_the_popup()
    {
        auto *account_box = child<QWidget>(&window(), QStringLiteral("account_box"));
        STEP(click(child<QPushButton>(account_box, QStringLiteral("login_button"))));
        QTRY_VERIFY(window().login_popup() && window().login_popup()->isVisible());
        LoginPopup *popup = window().login_popup();
        auto *email = child<QLineEdit>(popup, QStringLiteral("email_input"));
        auto *password = child<QLineEdit>(popup, QStringLiteral("password_input"));
        QTest::mouseClick(email, Qt::LeftButton);
        QTest::keyClicks(email, EMAIL);
        QTest::mouseClick(password, Qt::LeftButton);
        QTest::keyClicks(password, PASSWORD);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        STEP(click(child<QPushButton>(popup, QStringLiteral("login_button"))));

        // The window closes the popup on success and shows the account.
        QTRY_VERIFY_WITH_TIMEOUT(!window().login_popup(), STEP_MS);
        QTRY_COMPARE(child<QLabel>(&window(), QStringLiteral("account_label"))->text(), EMAIL);
        QVERIFY(!child<QPushButton>(account_box, QStringLiteral("login_button"))->isVisible());
        QVERIFY(child<QPushButton>(account_box, QStringLiteral("logout_button"))->isVisible());
    }

    // Types the keyword and presses the search button; the cards arrive later.
    void start_search(const QString &keyword)
    {
        STEP(open_tab(QStringLiteral("검색")));
        auto *input = child<QLineEdit>(&search_view(), QStringLiteral("search_input"));
        QTRY_VERIFY(input->isEnabled());
        QTest::mouseClick(input, Qt::LeftButton);
        QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(input, keyword);
        STEP(click(child<QPushButton>(&search_view(), QStringLiteral("search_btn"))));
    }

    QAbstractItemView &card_grid() { return *child<QAbstractItemView>(&search_view(), QStringLiteral("search_grid")); }
    // The cards shown now: the cells of the grid that hold one (the cells after the last card are disabled).
    QModelIndexList cards()
    {
        QModelIndexList shown;
        const QAbstractItemModel *model = card_grid().model();
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                if (const QModelIndex cell = model->index(row, column); cell.flags() & Qt::ItemIsEnabled)
                    shown << cell;
        return shown;
    }
    QModelIndex card_of(const Product &product)
    {
        for (const QModelIndex &card : cards())
            if (card.data(Qt::DisplayRole).toString() == product.name)
                return card;
        return {};
    }
    int card_count() { return static_cast<int>(cards().size()); }

    static void choose_size(QComboBox *combo, const QString &size)
    {
        QVERIFY(combo);
        // From the keyboard, as after tabbing to it: a click would open the list.
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < combo->count() && combo->currentText() != size; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentText(), size);
    }

    static void type_quantity(QSpinBox *spin, int quantity)
    {
        QVERIFY(spin);
        QTest::mouseClick(spin, Qt::LeftButton);
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, QString::number(quantity));
        QCOMPARE(spin->value(), quantity);
    }

    // Double-clicks the product's card and waits for the size dialog.
    QDialog *open_size_dialog(const Product &product)
    {
        const QModelIndex card = card_of(product);
        if (!card.isValid())
            return nullptr;
        card_grid().scrollTo(card);
        // Through the window, as the window system delivers a double-click: the grid opens the cell that
        // the second press went to.
        QWidget *viewport = card_grid().viewport();
        QTest::mouseDClick(viewport->window()->windowHandle(), Qt::LeftButton, {},
                           viewport->mapTo(viewport->window(), card_grid().visualRect(card).center()));
        QDialog *dialog = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                dialog = visible_dialog<QDialog>(&window(), QStringLiteral("size_quantity_dialog"));
                return dialog != nullptr;
            },
            STEP_MS);
        return shown ? dialog : nullptr;
    }

    // Fills the open size dialog, one row per choice, and presses OK.
    void fill_size_dialog(QPointer<QDialog> dialog, const std::vector<Choice> &choices)
    {
        QVERIFY(dialog);
        for (std::size_t i = 0; i < choices.size(); ++i)
        {
            const int number = static_cast<int>(i) + 1;
            if (i > 0)
                STEP(click(child<QPushButton>(dialog, QStringLiteral("add_row_button"))));
            STEP(choose_size(child<QComboBox>(dialog, QStringLiteral("size_combo_%1").arg(number)), choices[i].first));
            STEP(type_quantity(child<QSpinBox>(dialog, QStringLiteral("quantity_spin_%1").arg(number)),
                               choices[i].second));
        }
        STEP(click(child<QDialogButtonBox>(dialog, QStringLiteral("dialog_buttons"))->button(QDialogButtonBox::Ok)));
        // Closed, and deleted soon after.
        QTRY_VERIFY(!dialog || !dialog->isVisible());
    }

    void queue_product(const Product &product, const std::vector<Choice> &choices)
    {
        STEP(open_tab(QStringLiteral("검색")));
        QTRY_VERIFY_WITH_TIMEOUT(card_of(product).isValid(), STEP_MS);
        QDialog *dialog = open_size_dialog(product);
        QVERIFY2(dialog, "the size dialog did not show");
        STEP(fill_size_dialog(dialog, choices));
        QTRY_VERIFY(row_of(product.name) >= 0);
    }

    void run_all()
    {
        STEP(open_tab(QStringLiteral("대기열")));
        STEP(click(&queue_button("run_all_button")));
        QTRY_VERIFY_WITH_TIMEOUT(window().is_macro_running(), STEP_MS);
        QVERIFY(queue_button("stop_macro_button").isVisible());
        QVERIFY(!queue_button("run_all_button").isVisible());
    }

    // The test home's files, the driver's log files and every process's command line, as they are now.
    void verify_password_nowhere()
    {
        const QStringList files = test::files_holding(QDir::homePath(), PASSWORD);
        QVERIFY2(files.isEmpty(), qPrintable(files.join(QLatin1Char('\n'))));
        for (const QString &log : test::driver_log_files(driver_pids()))
            QVERIFY2(!test::file_holds(log, PASSWORD), qPrintable(log));
        const QStringList command_lines = test::command_lines_holding(PASSWORD);
        QVERIFY2(command_lines.isEmpty(), qPrintable(command_lines.join(QLatin1Char('\n'))));
    }

    std::vector<pid_t> driver_pids() { return test::pids_named(test::descendants(), "chromedriver"); }

    int login_count() { return m_market.received_count("login_count"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_app);
        QCOMPARE(site::SITE_ORIGIN(), m_market.origin());
        m_market.set_accounts({{EMAIL.toStdString(), PASSWORD.toStdString()}});
        m_market.set_catalogue(catalogue());
        m_market.set_toast_duration(500);
        m_market.set_panel_delay(50);
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        watch_queue_notes();
    }

    void cleanupTestCase()
    {
        if (!m_app)
            return;
        const auto below = test::descendants();
        std::vector<pid_t> helpers;
        for (const auto &process : below)
            helpers.push_back(process.pid);
        // What the program does as its event loop ends: stop a run, quit the browser.
        m_app->controller->shutdown();
        m_app->main_window->hide();
        // The keyring outlives this program within the session; the next test finds it empty.
        std::async(std::launch::async, [] {
            try
            {
                test::own_system_credential_store().remove_entry();
            }
            catch (const CredentialStoreError &error)
            {
                qWarning("credential entry not removed: %s", error.what());
            }
        }).get();
        m_market.stop();
        QTRY_VERIFY_WITH_TIMEOUT(test::still_running(helpers).empty(), 10000);
    }

    void a_seller_logs_in_queues_two_products_and_runs_them_to_the_end()
    {
        m_market.set_toasts(DUNK.id, {CATEGORY_TOAST, EXCESS_TOAST});
        STEP(log_in_through_the_popup());
        STEP(start_search(QStringLiteral("E2E")));
        QTRY_COMPARE_WITH_TIMEOUT(card_count(), 4, STEP_MS);

        STEP(queue_product(DUNK, {{QStringLiteral("240"), 2}, {QStringLiteral("250"), 3}}));
        STEP(queue_product(FORCE, {{QStringLiteral("230"), 1}, {QStringLiteral("260"), 4}}));
        QCOMPARE(cell(DUNK.name, SIZE_COLUMN), QStringLiteral("240 — 2개\n250 — 3개"));
        QCOMPARE(cell(DUNK.name, QUANTITY_COLUMN), QStringLiteral("5"));
        QCOMPARE(cell(FORCE.name, QUANTITY_COLUMN), QStringLiteral("5"));
        QCOMPARE(status(DUNK), QStringLiteral("대기"));

        STEP(run_all());
        STEP(verify_password_nowhere());
        QTRY_VERIFY_WITH_TIMEOUT(status(DUNK) == QStringLiteral("완료") && status(FORCE) == QStringLiteral("완료"),
                                 RUN_MS);
        QTRY_VERIFY_WITH_TIMEOUT(run_ended(), STEP_MS);

        // The refusals were shown in the row as they came, and counted.
        QCOMPARE(m_toasts_shown.value(DUNK.name),
                 QStringList({QString::fromStdString(CATEGORY_TOAST), QString::fromStdString(EXCESS_TOAST)}));
        QCOMPARE(m_most_attempts.value(DUNK.name), 2);
        QVERIFY(m_toasts_shown.value(FORCE.name).isEmpty());

        const Json received = m_market.received();
        VORN_COMPARE_JSON(received["confirmed"], (Json{{DUNK.id, 1}, {FORCE.id, 1}}));
        VORN_COMPARE_JSON(received["quantities"][DUNK.id], form_quantities({{"240", 2}, {"250", 3}}));
        VORN_COMPARE_JSON(received["quantities"][FORCE.id], form_quantities({{"230", 1}, {"260", 4}}));
        for (const Json &confirmation : received["confirmations"])
            VORN_COMPARE_JSON(confirmation["quantities"],
                              received["quantities"][confirmation["product_id"].get<std::string>()]);
    }

    void a_login_dropped_while_a_refusal_is_waited_out_is_recovered()
    {
        m_market.set_toasts(JORDAN.id, {CATEGORY_TOAST, CATEGORY_TOAST});
        const int logins_before = login_count();
        STEP(queue_product(JORDAN, {{QStringLiteral("260"), 2}}));

        STEP(run_all());
        QTRY_VERIFY_WITH_TIMEOUT(!cell(JORDAN.name, TOAST_COLUMN).isEmpty(), STEP_MS);
        m_market.drop_login();
        QTRY_VERIFY_WITH_TIMEOUT(status(JORDAN) == QStringLiteral("완료"), RUN_MS);
        // Just after the macro typed the password again.
        STEP(verify_password_nowhere());
        QTRY_VERIFY_WITH_TIMEOUT(run_ended(), STEP_MS);

        // One more login, by the macro with the saved credentials; the window still shows the account.
        const Json received = m_market.received();
        QCOMPARE(test::MarketplaceFixture::count_in(received, "login_count"), logins_before + 1);
        QCOMPARE(received["logins"].back()["email"].get<std::string>(), EMAIL.toStdString());
        QVERIFY(received["logins"].back()["accepted"].get<bool>());
        VORN_COMPARE_JSON(received["confirmed"][JORDAN.id], 1);
        VORN_COMPARE_JSON(received["quantities"][JORDAN.id], form_quantities({{"260", 2}}));
        QCOMPARE(child<QLabel>(&window(), QStringLiteral("account_label"))->text(), EMAIL);
        QCOMPARE(status(DUNK), QStringLiteral("완료"));
    }

    void the_stop_control_ends_a_run()
    {
        STEP(open_tab(QStringLiteral("대기열")));
        STEP(click(&queue_button("delete_completed_button")));
        QTRY_COMPARE(table().rowCount(), 0);

        // Refusals without end keep both items at work until the stop.
        m_market.set_toasts(DUNK.id, std::vector<std::string>(100, CATEGORY_TOAST));
        m_market.set_toasts(FORCE.id, std::vector<std::string>(100, CATEGORY_TOAST));
        STEP(queue_product(DUNK, {{QStringLiteral("230"), 1}}));
        STEP(queue_product(FORCE, {{QStringLiteral("250"), 1}}));
        const Json confirmed_before = m_market.received()["confirmed"];

        STEP(run_all());
        QTRY_VERIFY_WITH_TIMEOUT(!cell(DUNK.name, TOAST_COLUMN).isEmpty() && !cell(FORCE.name, TOAST_COLUMN).isEmpty(),
                                 STEP_MS);
        STEP(click(&queue_button("stop_macro_button")));

        QTRY_VERIFY_WITH_TIMEOUT(run_ended(), STEP_MS);
        QTRY_COMPARE(status(DUNK), QStringLiteral("중단"));
        QTRY_COMPARE(status(FORCE), QStringLiteral("중단"));
        QCOMPARE(child<QLabel>(&window(), QStringLiteral("macro_status_label"))->text(),
                 QStringLiteral("대기열 준비 완료"));
        QVERIFY(queue_button("run_all_button").isEnabled());
        QVERIFY(child<QLineEdit>(&search_view(), QStringLiteral("search_input"))->isEnabled());
        VORN_COMPARE_JSON(m_market.received()["confirmed"], confirmed_before);
    }

    void a_search_and_a_product_detail_go_on_beside_a_run()
    {
        // The stopped items run again; the first is held by refusals until the new item is queued.
        m_market.set_toasts(DUNK.id, std::vector<std::string>(100, CATEGORY_TOAST));
        m_market.set_toasts(FORCE.id, {});
        m_market.set_render_delay("/search", 1500);
        const Json confirmed_before = m_market.received()["confirmed"];

        STEP(start_search(QStringLiteral("E2E Samba")));
        QCOMPARE(card_count(), 0);
        STEP(run_all());
        // The search was still under way when the run began; its cards come in during the run.
        QCOMPARE(card_count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(card_count(), 1, STEP_MS);
        QVERIFY(window().is_macro_running());

        STEP(open_tab(QStringLiteral("검색")));
        QDialog *dialog = open_size_dialog(SAMBA);
        QVERIFY2(dialog, "the size dialog did not show during the run");
        QVERIFY(window().is_macro_running());
        STEP(fill_size_dialog(dialog, {{QStringLiteral("240"), 1}, {QStringLiteral("230"), 2}}));
        QTRY_VERIFY(row_of(SAMBA.name) >= 0);
        m_market.set_toasts(DUNK.id, {});
        m_market.set_render_delay("/search", 100);

        for (const Product &product : {DUNK, FORCE, SAMBA})
            QTRY_VERIFY_WITH_TIMEOUT(status(product) == QStringLiteral("완료"), RUN_MS);
        QTRY_VERIFY_WITH_TIMEOUT(run_ended(), STEP_MS);

        const Json received = m_market.received();
        for (const Product &product : {DUNK, FORCE})
            QCOMPARE(test::MarketplaceFixture::count_in(received, "confirmed", product.id),
                     test::MarketplaceFixture::count_in(confirmed_before, product.id) + 1);
        VORN_COMPARE_JSON(received["confirmed"][SAMBA.id], 1);
        VORN_COMPARE_JSON(received["quantities"][SAMBA.id], form_quantities({{"230", 2}, {"240", 1}}));
        VORN_COMPARE_JSON(received["quantities"][DUNK.id], form_quantities({{"230", 1}}));
        VORN_COMPARE_JSON(received["searches"].back()["keyword"], "E2E Samba");
    }

    // Last: it looks at everything the cases before left behind.
    void the_password_is_kept_nowhere_but_the_keyring()
    {
        // It was typed twice: into the popup, and by the macro's re-login.
        QCOMPARE(login_count(), 2);
        QVERIFY(!QDir(paths::LOG_DIR()).entryList({QStringLiteral("session_*.txt")}, QDir::Files).isEmpty());
        QVERIFY(!driver_pids().empty());
        STEP(verify_password_nowhere());
    }
};

// No application here: start-up makes the program's own, as main() does, after the shop is up.
int main(int argc, char **argv)
{
    // A queue or session left by an earlier run of this program would be restored at start.
    test::wipe_data_folder();
    TestEndToEnd test;
    if (!test.start_site())
        return 1;
    Application app = create_application(argc, argv, local_shop_start_up());
    test.set_application(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "test_end_to_end.moc"
