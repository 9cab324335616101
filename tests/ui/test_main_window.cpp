// The main window on the real controller and plugins, with a browser manager that can never start a
// browser. Login and macro states are announced the way the plugins announce them: from another thread.
#include "ui/main_window.h"

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"
#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "app/run_schedule.h"
#include "app/unattended_run.h"
#include "browser/browser_manager.h"
#include "platform/app_paths.h"
#include "platform/config.h"
#include "platform/logger.h"
#include "platform/versioning.h"
#include "support/offline_controller.h"
#include "support/recording_notifier.h"
#include "support/run_reports.h"
#include "support/shop_records.h"
#include "support/test_support.h"
#include "ui/phone_settings_dialog.h"
#include "ui/queue_table.h"
#include "ui/run_history_view.h"
#include "ui/run_schedule_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <thread>

using vorn::Json;
using vorn::MainController;
using vorn::MainWindow;

namespace
{
// The text the status label returns to after a failed login. It has to match the window's own text
// character for character.
const QString HINT = QStringLiteral("제품 검색 후 아이템을 더블클릭하여 대기열에 추가하면 실행이 가능합니다.");

struct Wiring : vorn::test::OfflineController
{
    // As a plugin reports it: from a thread of its own, reaching the controller queued.
    void announce_login(bool logged_in, const QString &message = QStringLiteral("로그인 성공"))
    {
        auto &login = plugins.login();
        const vorn::LoginOutcome outcome{logged_in ? vorn::LoginResult::succeeded : vorn::LoginResult::refused,
                                         message};
        std::thread([&login, outcome] { emit login.login_status(outcome); }).join();
    }

    void announce_macro(bool running)
    {
        auto &macro = plugins.macro();
        std::thread([&macro, running] { emit macro.macro_status_signal(running); }).join();
    }

    void add_item(const char *name = "Nike Dunk")
    {
        // Every call uses the id "1001" and varies only the name; two calls with different names
        // give two entries in the queue.
        controller->add_to_queue(vorn::test::queue_request("1001", name, {{"260", 1, nullptr}}));
    }
};

// Finds a descendant by object name and does not return null: a missing one ends the whole test
// program with its name in the output, which tells more than a crash on a null pointer. It also
// serves for actions, menus and dialogs, as these are children of the window too.
template <class T> T *child(const QWidget &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

QAction *action(const QWidget &window, const char *name) { return child<QAction>(window, name); }

QString message_text(const MainWindow &window) { return child<QLabel>(window, "message_label")->text(); }

// A message line carries the time stamp, then the text.
bool shows_message(const MainWindow &window, const QString &text)
{
    // Anchored at the start and including the blank after the bracket, so that exactly the stamp
    // is cut off: "[2026-12-16 08:59:00] 둘째" loses 22 characters and leaves "둘째".
    static const QRegularExpression stamp(QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )"));
    const QString shown = message_text(window);
    const QRegularExpressionMatch match = stamp.match(shown);
    // The rest has to equal the text, not just contain it. A line without a stamp, such as the
    // version line of a new window, does not match.
    return match.hasMatch() && shown.mid(match.capturedLength()) == text;
}

// A clock the test moves by hand; the schedule reads it on a fast tick.
struct HandClock
{
    // One minute before 09:00, the time most schedule tests choose, so adding 60 seconds makes
    // their schedule due.
    QDateTime now{QDate(2026, 12, 16), QTime(8, 59)};

    void drive(vorn::RunSchedule &schedule)
    {
        // The lambda reads this object on every call, so a test just changes now and the schedule
        // sees it at its next tick, 5 ms apart. The clock has to stay in place while the schedule
        // uses it.
        schedule.set_clock([this] { return now; }, std::chrono::milliseconds(5));
    }
};

// A window whose schedule runs on the hand clock, logged in or not, with one queue item or none.
struct ScheduleBench
{
    // The order matters twice. The window and the spy are built from the controller, so the wiring
    // comes first, and the tests unpack the bench with a structured binding that names the members
    // by position.
    Wiring wiring;
    MainWindow window{*wiring.controller};
    HandClock hand;
    // Every run start and end the controller announces.
    QSignalSpy macro{wiring.controller.get(), &MainController::macro_status_changed};

    // Returns false instead of using QVERIFY, which would leave only this helper and let the test
    // go on. Callers wrap the call in QVERIFY themselves.
    bool prepare(bool logged_in, bool has_item)
    {
        hand.drive(wiring.controller->get_run_schedule());
        if (logged_in)
        {
            wiring.announce_login(true);
            // The login is announced from another thread and arrives queued, so the event loop has
            // to run before the controller counts as logged in.
            if (!QTest::qWaitFor([this] { return wiring.controller->is_logged_in(); }))
                return false;
        }
        if (has_item)
            wiring.add_item();
        return true;
    }
};

// As the seller sets it: "예약 실행...", a time in the dialog, "예약".
vorn::RunScheduleDialog *schedule_through_dialog(const MainWindow &window, const QTime &time)
{
    // The click has to return while the dialog is still open, since the next line looks it up. A
    // dialog run with exec() would hold the test here.
    child<QPushButton>(window, "schedule_run_button")->click();
    auto *dialog = child<vorn::RunScheduleDialog>(window, "run_schedule_dialog");
    dialog->set_chosen_time(time);
    // The dialog comes back before OK is pressed, so a test can read its texts or change the time
    // before it calls press_ok.
    return dialog;
}

void press_ok(vorn::RunScheduleDialog *dialog)
{
    dialog->findChild<QDialogButtonBox *>(QStringLiteral("dialog_buttons"))->button(QDialogButtonBox::Ok)->click();
    // Carries out pending deferred deletions now instead of at the next turn of the event loop, so
    // a closed dialog is not found by a later lookup. The caller must not use the pointer after
    // this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Lists the entries in menu order. An entry that opens a submenu gets " ›" added, and a separator
// has no text, so it comes out as an empty string.
QStringList entries(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *entry : menu->actions())
        texts << (entry->menu() ? entry->text() + QStringLiteral(" ›") : entry->text());
    return texts;
}
} // namespace

class TestMainWindow final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test and every data row. Files and environment variables
    // outlast a single test, so a queue, a setting or a browser mode left behind would otherwise
    // reach the next one.
    void init()
    {
        vorn::test::wipe_data_folder();
        qunsetenv("KREAM_HEADLESS");
    }

    void geometry_data()
    {
        QTest::addColumn<std::optional<QRect>>("available");
        QTest::addColumn<QRect>("expected");
        // The three rows with a screen share one rule: five sixths of the width, and five sixths
        // of the height less 22. Here that gives 1920 * 5 / 6 = 1600 and 900 - 22 = 878, placed at
        // (1920 - 1600) / 2 = 160 and (1080 - 878) / 2 = 101.
        QTest::newRow("1920x1080") << std::optional<QRect>(QRect(0, 0, 1920, 1080)) << QRect(160, 101, 1600, 878);
        // 1366 * 5 / 6 is 1138.3 and is cut to 1138; the height is 640 - 22 = 618. The corner is
        // (1366 - 1138) / 2 = 114 and (768 - 618) / 2 = 75.
        QTest::newRow("1366x768") << std::optional<QRect>(QRect(0, 0, 1366, 768)) << QRect(114, 75, 1138, 618);
        // Centred from the screen origin, not from the available area's.
        QTest::newRow("below a top bar") << std::optional<QRect>(QRect(0, 25, 1920, 1055)) << QRect(160, 99, 1600, 857);
        // Without a screen there is nothing to scale or centre in, so a fixed rectangle is used.
        QTest::newRow("no screen") << std::optional<QRect>() << QRect(100, 100, 1600, 900);
    }

    void geometry()
    {
        QFETCH(std::optional<QRect>, available);
        QFETCH(QRect, expected);
        QCOMPARE(vorn::main_window_geometry(available), expected);
    }

    void frame_texts_and_menus()
    {
        Wiring wiring;
        MainWindow window(*wiring.controller);
        QCOMPARE(window.windowTitle(), QStringLiteral("VORN ") + vorn::versioning::APP_VERSION());
        QCOMPARE(child<QGroupBox>(window, "account_box")->title(), QStringLiteral("KREAM 계정"));
        QCOMPARE(child<QLabel>(window, "account_label")->text(),
                 QStringLiteral("프로그램을 구동하려면 KREAM 계정 로그인이 필요합니다."));
        QCOMPARE(message_text(window), QStringLiteral("Version: %1 | Last Update: %2")
                                           .arg(vorn::versioning::APP_VERSION(), vorn::versioning::BUILD_TIME()));
        const auto *tabs = child<QTabWidget>(window, "main_tabs");
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("검색"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("대기열"));

        const QMenuBar *bar = child<QMenuBar>(window, "menu_bar");
        QStringList menus;
        for (const QAction *entry : bar->actions())
            menus << entry->text();
        QCOMPARE(menus, QStringList({QStringLiteral("파일"), QStringLiteral("도구"), QStringLiteral("도움말")}));
        QCOMPARE(entries(child<QMenu>(window, "file_menu")),
                 QStringList({QStringLiteral("로그 열기"), QStringLiteral("실행 보고서 열기"),
                              QStringLiteral("실행 기록"), QStringLiteral("종료")}));
        QCOMPARE(entries(child<QMenu>(window, "tools_menu")),
                 QStringList({QStringLiteral("브라우저 초기화"), QStringLiteral("세션 정보 삭제 및 로그아웃"),
                              QStringLiteral("시작 시 자동 로그인"), QStringLiteral("로그 기록 모드 ›"),
                              QStringLiteral("브라우저 모드 ›"), QString(), QStringLiteral("매크로 실행 중 절전 방지"),
                              QStringLiteral("데스크톱 알림"), QStringLiteral("알림 설정")}));
        QCOMPARE(entries(child<QMenu>(window, "log_mode_menu")),
                 QStringList({QStringLiteral("INFO"), QStringLiteral("DEBUG")}));
        QCOMPARE(entries(child<QMenu>(window, "browser_mode_menu")),
                 QStringList({QStringLiteral("헤드리스 (기본)"), QStringLiteral("창 표시 (디버그)")}));
        QCOMPARE(entries(child<QMenu>(window, "help_menu")),
                 QStringList({QStringLiteral("사용 방법"), QStringLiteral("버전 정보")}));
        // Both switches of an unattended run are on until the seller turns them off; the configuration
        // follows the marks.
        for (const char *name : {"keep_awake_action", "notifications_action"})
        {
            QVERIFY(action(window, name)->isCheckable());
            QVERIFY(action(window, name)->isChecked());
        }
        action(window, "keep_awake_action")->trigger();
        action(window, "notifications_action")->trigger();
        QVERIFY(!wiring.controller->unattended_run().keep_awake());
        QVERIFY(!wiring.controller->unattended_run().notifications());
        QCOMPARE(wiring.config.cfg->get("Unattended", "keep_awake"), QStringLiteral("no"));
        action(window, "keep_awake_action")->trigger();
        QVERIFY(wiring.controller->unattended_run().keep_awake());
        // Neither log level carries a mark until the user picks one.
        QVERIFY(!action(window, "log_mode_info_action")->isChecked());
        QVERIFY(!action(window, "log_mode_debug_action")->isChecked());
        QVERIFY(action(window, "browser_mode_headless_action")->isChecked());
        QVERIFY(!action(window, "browser_mode_windowed_action")->isChecked());
    }

    void the_window_icon_is_set_once_the_window_is_drawn()
    {
        // The application icon is shared by the whole process. One set by an earlier test would
        // let this test pass without the window doing anything.
        QApplication::setWindowIcon(QIcon());
        Wiring wiring;
        MainWindow window(*wiring.controller);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The icon may arrive a little after the window is exposed, so the check is repeated until
        // it holds or times out.
        QTRY_VERIFY(!QApplication::windowIcon().isNull());
        QVERIFY(!window.windowIcon().pixmap(32).isNull());
    }

    void message_line_holds_the_latest_line_only()
    {
        Wiring wiring;
        MainWindow window(*wiring.controller);
        window.log_message(QStringLiteral("첫째"));
        QVERIFY(shows_message(window, QStringLiteral("첫째")));
        // Sent from the window's own thread, so the label has changed by the time emit returns and
        // no waiting is needed.
        emit wiring.controller->log_message(QStringLiteral("둘째"));
        QVERIFY2(shows_message(window, QStringLiteral("둘째")), qPrintable(message_text(window)));

        // Text from outside (a site's error, a release's version) is shown as it is, never as markup.
        window.log_message(QStringLiteral("<img src=x><b>1.2.0</b>"));
        // QLabel's default format guesses from the text and would take a line like the one above
        // for rich text; the fixed plain format rules that out for both labels.
        QCOMPARE(child<QLabel>(window, "message_label")->textFormat(), Qt::PlainText);
        QCOMPARE(child<QLabel>(window, "account_label")->textFormat(), Qt::PlainText);
    }

    void enabling_rules_data()
    {
        QTest::addColumn<QString>("state"); // "logged out", "logged in", "macro running"
        QTest::addColumn<bool>("has_items");
        QTest::addColumn<QString>("expected");
        // Each control: '+' shown and enabled, '-' shown and disabled, '.' hidden (enabled state not
        // compared). Order: login, logout, search field, search button, run selected, run all,
        // delete selected, delete all, delete completed, stop, browser mode menu, browser reset, session clear.
        QTest::newRow("logged out, queue") << QStringLiteral("logged out") << true
                                           << QStringLiteral("+.--"
                                                             "--++"
                                                             "+.+++");
        // Logged out, the queue can be tidied but not run: both run buttons are disabled while
        // both delete buttons work.
        QTest::newRow("logged out, empty") << QStringLiteral("logged out") << false
                                           << QStringLiteral("+.--"
                                                             "----"
                                                             "+.+++");
        QTest::newRow("logged in, queue") << QStringLiteral("logged in") << true
                                          << QStringLiteral(".+++"
                                                            "++++"
                                                            "+.+++");
        // Being logged in is not enough. With an empty queue the run and delete buttons stay
        // disabled, while "delete completed" is enabled in every row.
        QTest::newRow("logged in, empty") << QStringLiteral("logged in") << false
                                          << QStringLiteral(".+++"
                                                            "----"
                                                            "+.+++");
        // A run hides the four run and delete buttons and brings up the stop button. Logout,
        // search and the three browser entries are locked until it ends, since the run needs the
        // browser and the login.
        QTest::newRow("macro running, queue") << QStringLiteral("macro running") << true
                                              << QStringLiteral(".---"
                                                                "...."
                                                                "++---");
        QTest::newRow("macro running, empty") << QStringLiteral("macro running") << false
                                              << QStringLiteral(".---"
                                                                "...."
                                                                "++---");
    }

    void enabling_rules()
    {
        QFETCH(QString, state);
        QFETCH(bool, has_items);
        QFETCH(QString, expected);
        Wiring wiring;
        MainWindow window(*wiring.controller);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (has_items)
            wiring.add_item();
        if (state != QLatin1String("logged out"))
        {
            wiring.announce_login(true);
            QTRY_VERIFY(wiring.controller->is_logged_in());
        }
        else
        {
            wiring.announce_login(false, QStringLiteral("로그인 실패"));
            // The controller was not logged in to begin with, so is_logged_in() cannot show that
            // the announcement has arrived. The message line can.
            QTRY_VERIFY(shows_message(window, QStringLiteral("로그인 실패")));
        }
        if (state == QLatin1String("macro running"))
        {
            wiring.announce_macro(true);
            // Waits for the window rather than the controller, because the window's controls are
            // what is compared.
            QTRY_VERIFY(window.is_macro_running());
        }

        const QList<QWidget *> controls = {
            child<QPushButton>(window, "login_button"),
            child<QPushButton>(window, "logout_button"),
            child<QLineEdit>(window, "search_input"),
            child<QPushButton>(window, "search_btn"),
            child<QPushButton>(window, "run_selected_button"),
            child<QPushButton>(window, "run_all_button"),
            child<QPushButton>(window, "delete_selected_button"),
            child<QPushButton>(window, "delete_all_button"),
            child<QPushButton>(window, "delete_completed_button"),
            child<QPushButton>(window, "stop_macro_button"),
        };
        QString actual;
        // isHidden() reads the widget's own flag. isVisible() would be wrong here: the controls
        // are spread over two tabs, and those on the tab behind are not visible although nobody
        // hid them.
        for (const QWidget *control : controls)
            actual += control->isHidden()    ? QLatin1Char('.')
                      : control->isEnabled() ? QLatin1Char('+')
                                             : QLatin1Char('-');
        // The menu and the two actions are checked for their enabled state alone, so the last
        // three characters are '+' or '-' and not '.'.
        actual += child<QMenu>(window, "browser_mode_menu")->isEnabled() ? QLatin1Char('+') : QLatin1Char('-');
        for (const char *name : {"browser_reset_action", "session_clear_action"})
            actual += action(window, name)->isEnabled() ? QLatin1Char('+') : QLatin1Char('-');
        QCOMPARE(actual, expected);
    }

    void macro_start_and_end_drive_the_labels()
    {
        Wiring wiring;
        MainWindow window(*wiring.controller);
        auto *status = child<QLabel>(window, "macro_status_label");

        // Both conditions are missing at this point, the login and the queue item, and the login
        // is the one reported. After the login the next attempt reports the empty queue.
        QVERIFY(!window.start_macro());
        QVERIFY(shows_message(window, QStringLiteral("KREAM 계정 로그인이 필요합니다.")));
        wiring.announce_login(true);
        QTRY_VERIFY(wiring.controller->is_logged_in());
        QVERIFY(!window.start_macro());
        QVERIFY(shows_message(window, QStringLiteral("대기열이 비어 있어 실행할 수 없습니다.")));

        wiring.add_item();
        // The start is announced, not requested through start_macro(), so the labels have to
        // follow the controller's signal, whoever started the run.
        wiring.announce_macro(true);
        QTRY_COMPARE(status->text(), QStringLiteral("매크로 진행 중..."));
        QVERIFY(shows_message(window, QStringLiteral("매크로가 시작되었습니다.")));
        // A start refused during a run: the controller's reason stays, and so does the running line.
        QVERIFY(!window.start_macro());
        QVERIFY(shows_message(window, QStringLiteral("매크로가 이미 실행 중입니다.")));
        QCOMPARE(status->text(), QStringLiteral("매크로 진행 중..."));
        wiring.announce_macro(false);
        QTRY_COMPARE(status->text(), QStringLiteral("대기열 준비 완료"));
        QVERIFY(shows_message(window, QStringLiteral("매크로가 중지되었습니다.")));

        // A failed login puts the hint back, whatever the label showed.
        wiring.announce_login(false, QStringLiteral("로그인 실패: 시간 초과"));
        QTRY_COMPARE(status->text(), HINT);
        QVERIFY(!child<QWidget>(window, "search_view")->isEnabled());

        // Nothing is running, so the stop request is refused. The failure shows twice, in the
        // message line and in the status label.
        QVERIFY(!window.stop_macro());
        QVERIFY(shows_message(window, QStringLiteral("매크로 중지 요청 실패. 컨트롤러 로그를 확인하세요.")));
        QCOMPARE(status->text(), QStringLiteral("매크로 중지 실패."));
    }

    void log_mode_check_marks_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("info");
        QTest::addColumn<bool>("debug");
        QTest::newRow("INFO") << QStringLiteral("INFO") << true << false;
        QTest::newRow("DEBUG") << QStringLiteral("DEBUG") << false << true;
    }

    void log_mode_check_marks()
    {
        QFETCH(QString, mode);
        QFETCH(bool, info);
        QFETCH(bool, debug);
        Wiring wiring;
        MainWindow window(*wiring.controller);
        // Both through the menu entry, as the user picks it.
        action(window, mode == QLatin1String("INFO") ? "log_mode_info_action" : "log_mode_debug_action")->trigger();
        // The logger may report its level in either case, so it is raised to capitals before it is
        // compared with the menu text.
        QCOMPARE(QString::fromStdString(vorn::get_log_level()).toUpper(), mode);
        QCOMPARE(action(window, "log_mode_info_action")->isChecked(), info);
        QCOMPARE(action(window, "log_mode_debug_action")->isChecked(), debug);
        QVERIFY(shows_message(window, QStringLiteral("로그 모드가 %1로 변경되었습니다.").arg(mode)));
        // The level belongs to the whole process, so it is put back for the tests that follow.
        vorn::set_log_level("DEBUG");
    }

    void browser_mode_is_refused_while_a_macro_runs()
    {
        Wiring wiring;
        MainWindow window(*wiring.controller);
        wiring.add_item();
        wiring.announce_macro(true);
        QTRY_VERIFY(window.is_macro_running());
        QVERIFY(!child<QMenu>(window, "browser_mode_menu")->isEnabled());
        QVERIFY(!action(window, "browser_mode_windowed_action")->isEnabled());

        // A refused switch must not touch the session, so this spy has to stay empty until the run
        // is over.
        QSignalSpy login(wiring.controller.get(), &MainController::login_status_changed);
        // The user's click has already moved the mark when the handler runs.
        action(window, "browser_mode_windowed_action")->setChecked(true);
        // The handler is called directly because the disabled entry would not trigger it. The
        // argument false asks for the windowed mode.
        window.set_browser_mode(false);
        QVERIFY(shows_message(window, QStringLiteral("매크로 실행 중에는 브라우저 모드를 변경할 수 없습니다.")));
        // A refusal has to move the mark back as well, or the menu would show a mode the browser
        // is not in.
        QVERIFY(action(window, "browser_mode_headless_action")->isChecked());
        QVERIFY(!action(window, "browser_mode_windowed_action")->isChecked());
        QVERIFY(wiring.controller->get_headless_mode());
        QCOMPARE(login.size(), 0);

        // Idle again, the switch goes through and announces the logged-out state.
        wiring.announce_macro(false);
        QTRY_VERIFY(!window.is_macro_running());
        action(window, "browser_mode_windowed_action")->trigger();
        // The new mode is in force at once, although the browser is still restarting. The message
        // and the menu lock below belong to that restart.
        QVERIFY(!wiring.controller->get_headless_mode());
        QVERIFY(action(window, "browser_mode_windowed_action")->isChecked());
        // The browser restarts in the background; the menu waits for it.
        QVERIFY(shows_message(window, QStringLiteral("브라우저 모드 전환 중...")));
        QVERIFY(!child<QMenu>(window, "browser_mode_menu")->isEnabled());
        // The final message arrives when the background restart ends, and by then the menu has to
        // be unlocked.
        QTRY_VERIFY(
            shows_message(window, QStringLiteral("브라우저를 창 표시 모드로 전환했습니다. 다시 로그인하세요.")));
        QVERIFY(child<QMenu>(window, "browser_mode_menu")->isEnabled());
        qunsetenv("KREAM_HEADLESS");
    }

    void close_while_a_macro_runs_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No keeps the window and the macro") << false;
        QTest::newRow("Yes stops the macro and closes") << true;
    }

    void close_while_a_macro_runs()
    {
        QFETCH(bool, yes);
        Wiring wiring;
        MainWindow window(*wiring.controller);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        wiring.add_item();
        wiring.announce_macro(true);
        QTRY_VERIFY(window.is_macro_running());

        // The real question box, answered as the user would.
        QString title;
        QString text;
        bool no_is_default = false;
        // Queued before close(), because close() blocks while the question is open. The timer then
        // fires inside the event loop of the box, finds it as the active modal widget and answers
        // it.
        QTimer::singleShot(0, &window, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // If no question opened, title and text stay empty and the comparisons after close()
            // fail.
            if (!box)
                return;
            // Title, text and default button are copied out now, before the click below ends the
            // box.
            title = box->windowTitle();
            text = box->text();
            // With No as the default, a stray Enter keeps the run going.
            no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QSignalSpy messages(wiring.controller.get(), &MainController::log_message);
        window.close();

        QCOMPARE(title, QStringLiteral("종료 확인"));
        QCOMPARE(text, QStringLiteral("프로그램이 실행 중입니다. 종료하시겠습니까?"));
        QVERIFY(no_is_default);
        QCOMPARE(window.isVisible(), !yes);
        // The stop request is recognised by the controller's log line. An entry of the spy is the
        // list of the signal's arguments, so the text is wrapped in a list of one.
        const bool stop_requested = messages.contains(QList<QVariant>{QStringLiteral("매크로 중지를 요청했습니다.")});
        QCOMPARE(stop_requested, yes);
    }

    void closing_an_idle_window_asks_nothing()
    {
        Wiring wiring;
        MainWindow window(*wiring.controller);
        bool asked = false;
        // Stands in for the question box, so that an unexpected question is recorded and answered
        // with No instead of blocking the test.
        window.set_close_question([&asked](QWidget *) {
            asked = true;
            return QMessageBox::No;
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.close());
        QVERIFY(!asked);
    }

    void a_login_state_announced_before_the_window_is_replayed()
    {
        Wiring wiring;
        wiring.announce_login(true, QStringLiteral("로그인 성공"));
        // The signal has been handled before the window exists, so the window cannot learn the
        // state by listening. It has to ask for it while it is being built, which is why the
        // checks below do not wait.
        QTRY_VERIFY(wiring.controller->is_logged_in());

        MainWindow window(*wiring.controller);
        // The build banner comes after the replay and takes the message line; the state stays.
        QVERIFY(child<QPushButton>(window, "login_button")->isHidden());
        QVERIFY(!child<QPushButton>(window, "logout_button")->isHidden());
        QVERIFY(child<QWidget>(window, "search_view")->isEnabled());
        QCOMPARE(child<QLabel>(window, "account_label")->text(), QStringLiteral("로그인되었습니다."));
    }

    void a_restored_queue_is_shown_when_the_window_first_shows()
    {
        {
            // The inner scope ends the first controller before the second one is built; its
            // destruction writes the file that the second one loads.
            Wiring earlier;
            earlier.add_item("A");
            earlier.add_item("B");
        } // the queue file is written as the controller goes
        Wiring wiring;
        QCOMPARE(wiring.controller->get_queue_manager().count(), 2);
        MainWindow window(*wiring.controller);
        auto *table = child<QTableWidget>(window, "queue_table");
        // The controller already holds both items, but the table stays empty until the window is
        // first shown.
        QCOMPARE(table->rowCount(), 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(table->rowCount(), 2);
    }

    void browser_reset_and_log_folder()
    {
        Wiring wiring;
        MainWindow window(*wiring.controller);
        window.handle_browser_reset();
        // This first message appears before the restart has finished; a longer one, which asks for
        // a new login, follows at its end.
        QVERIFY(shows_message(window, QStringLiteral("브라우저를 재초기화했습니다.")));
        QCOMPARE(child<QLabel>(window, "status_label")->text(),
                 QStringLiteral("브라우저 초기화 완료. 다시 로그인 후 검색하세요."));
        // The restart works in the background; the window holds the browser actions until it ends.
        QVERIFY(!action(window, "browser_reset_action")->isEnabled());
        QTRY_VERIFY(action(window, "browser_reset_action")->isEnabled());
        QVERIFY(shows_message(window, QStringLiteral("브라우저를 재초기화했습니다. 다시 로그인하세요.")));

        QUrl opened;
        // The opener is replaced so that no file manager starts; the test just records the address
        // it was asked to open.
        window.set_url_opener([&opened](const QUrl &url) {
            opened = url;
            return true;
        });
        action(window, "open_logs_action")->trigger();
        QCOMPARE(opened, QUrl::fromLocalFile(QDir(vorn::paths::LOG_DIR()).absolutePath()));
        // An opener that returns false plays a desktop that cannot open the folder.
        window.set_url_opener([](const QUrl &) { return false; });
        action(window, "open_logs_action")->trigger();
        QVERIFY(shows_message(window, QStringLiteral("로그 디렉토리를 열 수 없습니다.")));
    }

    void run_report_entry_opens_the_newest_report()
    {
        Wiring wiring;
        MainWindow window(*wiring.controller);
        QList<QUrl> opened;
        window.set_url_opener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });

        // Before any run: a note on the window, and nothing opened.
        action(window, "open_run_report_action")->trigger();
        // The note can be looked up right after trigger(), so it does not block the window with an
        // event loop of its own.
        QMessageBox *note = child<QMessageBox>(window, "run_report_missing_box");
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("아직 실행 보고서가 없습니다."));
        QCOMPARE(note->parentWidget(), &window);
        QVERIFY(opened.isEmpty());
        note->close();

        // init() wiped the data folder, so the log folder has to exist again before files can be
        // placed in it.
        vorn::paths::ensure_directories();
        const QDir logs(vorn::paths::LOG_DIR());
        // The files are created within moments of each other, so the names have to decide. Two
        // reports share the same second, and the one with "_2" counts as the later. The session
        // file has the latest date of all but is not a report and must be passed over.
        for (const char *name : {"run_report_20261214_235959.csv", "run_report_20261215_080000.csv",
                                 "run_report_20261215_080000_2.csv", "session_20991231_000000.txt"})
        {
            QFile file(logs.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        action(window, "open_run_report_action")->trigger();
        // The list holds a single address, so this also proves that one click opens one file.
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(
                             logs.absoluteFilePath(QStringLiteral("run_report_20261215_080000_2.csv")))}));
    }

    // "실행 기록" shows the runs of the logs folder and "알림 설정" the phone's settings, each in one
    // window of its own however often asked, beside the main window.
    void the_history_and_the_phone_settings_open_once_each()
    {
        Wiring wiring;
        MainWindow window(*wiring.controller);
        window.show();
        vorn::paths::ensure_directories();
        QVERIFY(!vorn::test::write_generated_report(
                     vorn::paths::LOG_DIR(), {QDateTime::currentDateTime().addSecs(-600),
                                              {vorn::test::report_row(QStringLiteral("덩크"), QStringLiteral("완료"))}})
                     .isEmpty());
        action(window, "run_history_action")->trigger();
        action(window, "run_history_action")->trigger();
        QCOMPARE(window.findChildren<vorn::RunHistoryView *>().size(), 1);
        auto *history = child<vorn::RunHistoryView>(window, "run_history_view");
        QVERIFY(history->isVisible());
        QVERIFY(!history->isModal());
        QTRY_VERIFY(child<QTableWidget>(*history, "history_runs_table")->rowCount() >= 1);

        action(window, "phone_settings_action")->trigger();
        action(window, "phone_settings_action")->trigger();
        QCOMPARE(window.findChildren<vorn::PhoneSettingsDialog *>().size(), 1);
        auto *settings = child<vorn::PhoneSettingsDialog>(window, "phone_settings_dialog");
        QVERIFY(settings->isVisible());
        QCOMPARE(settings->windowTitle(), QStringLiteral("알림 설정"));
    }

    // Off until the seller turns it on; the choice is in settings.ini for the next start.
    void auto_login_check_mark_is_kept_in_the_settings_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        Wiring wiring;
        // Ties the configuration to a file in the temporary folder, where the choice can be read
        // back afterwards.
        wiring.config.cfg->load_choices(path);
        {
            MainWindow window(*wiring.controller);
            QAction *mark = action(window, "auto_login_action");
            QVERIFY(mark->isCheckable());
            QVERIFY(!mark->isChecked());
            mark->trigger();
            QVERIFY(shows_message(window, QStringLiteral("다음 시작부터 저장된 계정으로 자동 로그인합니다.")));
        }
        QVERIFY(wiring.controller->auto_login_at_start());
        // A second configuration on the same file sees what the next start would see, untouched by
        // what the first one holds in memory.
        const vorn::ConfigManager next_start(std::nullopt, path);
        // The fallback is false, so true can only come from the file. The last check of this test
        // turns that round: its fallback is true, so false has to be stored there.
        QCOMPARE(next_start.cfg->get_boolean(vorn::STARTUP_SECTION, vorn::AUTO_LOGIN_KEY, false), true);
        // A new window has to take its mark from the stored choice, since the one that set it is
        // gone.
        MainWindow window(*wiring.controller);
        QVERIFY(action(window, "auto_login_action")->isChecked());
        action(window, "auto_login_action")->trigger();
        QVERIFY(!vorn::ConfigManager(std::nullopt, path)
                     .cfg->get_boolean(vorn::STARTUP_SECTION, vorn::AUTO_LOGIN_KEY, true));
    }

    // One minute ahead on the test's clock: the dialog says when, the status line counts down, and at the
    // time the whole queue starts as "전체실행" starts it.
    void a_schedule_one_minute_ahead_starts_the_run()
    {
        ScheduleBench bench;
        QVERIFY(bench.prepare(true, true));
        // A reference, so that changing hand.now moves the very clock the schedule reads.
        auto &[wiring, window, hand, macro] = bench;
        auto *status = child<QLabel>(window, "macro_status_label");
        auto *button = child<QPushButton>(window, "schedule_run_button");

        vorn::RunScheduleDialog *dialog = schedule_through_dialog(window, QTime(9, 0));
        QCOMPARE(dialog->when_text(), QStringLiteral("오늘 09:00:00에 전체실행을 시작합니다."));
        QVERIFY(child<QLabel>(window, "schedule_note_label")
                    ->text()
                    .contains(QStringLiteral("VORN을 닫으면 예약이 취소됩니다.")));
        // One second before the clock's 08:59:00, so the time has passed for today and the dialog
        // moves it to tomorrow. The next call goes back to 09:00, which is today again.
        dialog->set_chosen_time(QTime(8, 58, 59));
        QCOMPARE(dialog->when_text(), QStringLiteral("내일 08:58:59에 전체실행을 시작합니다."));
        dialog->set_chosen_time(QTime(9, 0));
        press_ok(dialog);

        QVERIFY(shows_message(window, QStringLiteral("예약 실행을 설정했습니다: 오늘 09:00:00")));
        QCOMPARE(button->text(), QStringLiteral("예약 취소"));
        QCOMPARE(status->text(), QStringLiteral("예약 실행: 09:00:00 (남은 시간 1분)"));
        // Of the 60 seconds one is left, so the line changes from one minute to less than one. The
        // run must not have started yet.
        hand.now = hand.now.addSecs(59);
        QTRY_COMPARE(status->text(), QStringLiteral("예약 실행: 09:00:00 (남은 시간 1분 미만)"));
        QVERIFY(macro.isEmpty());

        // The clock now reads exactly 09:00:00, so a schedule is due at its time and not only
        // after it.
        hand.now = hand.now.addSecs(1);
        QTRY_VERIFY(!macro.isEmpty());
        // Only the first signal is looked at. It has to be a start; the end of the run may follow
        // it soon.
        QCOMPARE(macro.first().at(0).toBool(), true);
        QCOMPARE(button->text(), QStringLiteral("예약 실행..."));
        // A schedule is used up by the run it starts, and the button offers a new one again.
        QVERIFY(!wiring.controller->get_run_schedule().is_waiting());
    }

    void a_cancelled_schedule_starts_nothing()
    {
        ScheduleBench bench;
        QVERIFY(bench.prepare(true, true));
        auto &[wiring, window, hand, macro] = bench;
        auto *status = child<QLabel>(window, "macro_status_label");
        auto *button = child<QPushButton>(window, "schedule_run_button");

        press_ok(schedule_through_dialog(window, QTime(9, 0)));
        QCOMPARE(button->text(), QStringLiteral("예약 취소"));
        // While a schedule waits, the button that set it cancels it.
        button->click();
        QVERIFY(shows_message(window, QStringLiteral("예약 실행을 취소했습니다.")));
        QCOMPARE(button->text(), QStringLiteral("예약 실행..."));
        QCOMPARE(status->text(), QStringLiteral("대기열 준비 완료"));

        // Moves the clock to 09:01, well past the time. The wait of 100 ms spans about twenty
        // ticks of 5 ms, enough for a schedule still alive to start its run.
        hand.now = hand.now.addSecs(120);
        QTest::qWait(100);
        QVERIFY(macro.isEmpty());
        // The dialog was deleted after OK and not just hidden, so repeated use does not pile up
        // dialogs on the window.
        QVERIFY(window.findChildren<vorn::RunScheduleDialog *>().isEmpty());
    }

    // At the time the schedule goes the button's way: where "전체실행" would refuse, the schedule refuses
    // with the very same message.
    void a_due_schedule_refuses_as_the_button_does_data()
    {
        QTest::addColumn<bool>("logged_in");
        QTest::addColumn<bool>("has_item");
        QTest::addColumn<QString>("expected");
        // This is the text of "전체실행"; start_macro() words the same refusal differently. The row
        // therefore also shows which of the two ways the schedule takes.
        QTest::newRow("empty queue") << true << false << QStringLiteral("실행할 항목이 없습니다.");
        QTest::newRow("logged out") << false << true << QStringLiteral("KREAM 계정 로그인이 필요합니다.");
    }

    void a_due_schedule_refuses_as_the_button_does()
    {
        QFETCH(bool, logged_in);
        QFETCH(bool, has_item);
        QFETCH(QString, expected);
        ScheduleBench bench;
        QVERIFY(bench.prepare(logged_in, has_item));
        auto &[wiring, window, hand, macro] = bench;

        // The button's own slot: a disabled button is not clicked, its path is what the schedule takes.
        child<vorn::QueueTable>(window, "queue_page")->run_all_items();
        QVERIFY(shows_message(window, expected));
        // Overwrites the refusal from the direct call, so the same text further down can only come
        // from the schedule.
        window.log_message(QStringLiteral("-"));

        // The controller takes over the notifier, so the test shares the list with it to read
        // afterwards what was announced.
        auto notices = std::make_shared<QStringList>();
        wiring.controller->unattended_run().set_services(nullptr,
                                                         std::make_unique<vorn::test::RecordingNotifier>(notices));
        press_ok(schedule_through_dialog(window, QTime(9, 0)));
        hand.now = hand.now.addSecs(60);
        QTRY_VERIFY(shows_message(window, expected));
        // A refused schedule is used up too; it does not try again at the next tick.
        QVERIFY(!wiring.controller->get_run_schedule().is_waiting());
        QVERIFY(macro.isEmpty());
        // Nobody may be there to read the line: the desktop says it too.
        QCOMPARE(*notices, QStringList({QStringLiteral("VORN 예약 실행 실패 | ") + expected}));
    }

    // Due while a run works: the schedule is not used up on a refusal, its run follows the working one.
    void a_schedule_due_during_a_run_starts_after_it()
    {
        ScheduleBench bench;
        QVERIFY(bench.prepare(true, true));
        auto &[wiring, window, hand, macro] = bench;
        wiring.announce_macro(true);
        QTRY_VERIFY(window.is_macro_running());
        // A schedule can be set while a run is working; only its start has to wait.
        press_ok(schedule_through_dialog(window, QTime(9, 0)));
        hand.now = hand.now.addSecs(60);
        QTRY_VERIFY(shows_message(
            window, QStringLiteral("예약 시간이 되었지만 실행 중인 매크로가 있어, 끝나면 전체실행을 시작합니다.")));
        // The one signal so far is the start of the working run, so the due schedule has not
        // started a second one beside it.
        QCOMPARE(macro.size(), 1);

        wiring.announce_macro(false);
        // The expected signals are start, end and start again. There may be more, because the
        // scheduled run can already have ended when this is checked.
        QTRY_VERIFY(macro.size() >= 3);
        QCOMPARE(macro.at(2).at(0).toBool(), true); // the scheduled run's own start
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
