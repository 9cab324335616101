#include "ui/main_window.h"

#include "app/main_controller.h"
#include "app/unattended_run.h"
#include "platform/app_paths.h"
#include "platform/logger.h"
#include "platform/versioning.h"
#include "ui/help_dialog.h"
#include "ui/image_assets.h"
#include "ui/inquiry_link.h"
#include "ui/login_popup.h"
#include "ui/phone_settings_dialog.h"
#include "ui/product_selection.h"
#include "ui/queue_table.h"
#include "ui/run_history_view.h"
#include "ui/search_results_view.h"
#include "ui/startup_update_check.h"
#include "ui/version_info.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace vorn
{
namespace
{
// The function-local static creates the logger on first use, so it does not depend on the
// initialization order of globals in other source files.
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.presentation.ui.main_window");
    return logger;
}

const QString LOGGED_OUT_ACCOUNT_TEXT = QStringLiteral("프로그램을 구동하려면 KREAM 계정 로그인이 필요합니다.");
// Shown in the queue tab after a logout and after a run that leaves the queue empty.
const QString MACRO_HINT_TEXT =
    QStringLiteral("제품 검색 후 아이템을 더블클릭하여 대기열에 추가하면 실행이 가능합니다.");

// "No" is the default button, so a stray Enter keeps the program open. The box runs its own event
// loop, so controller signals can still arrive while it waits.
QMessageBox::StandardButton ask_close(QWidget *parent)
{
    return QMessageBox::question(parent, QStringLiteral("종료 확인"),
                                 QStringLiteral("프로그램이 실행 중입니다. 종료하시겠습니까?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

// The parent owns the button. The name is read as Latin-1, so it should stay plain ASCII.
QPushButton *named_button(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}
} // namespace

// Takes the screen size divided by 1.2, less 22 in height, and splits the remaining space evenly.
// For 1920 x 1080 the width is 1600 and the height 900 - 22 = 878, at x = (1920 - 1600) / 2 = 160
// and y = (1080 - 878) / 2 = 101. Without a screen a fixed rectangle is used.
QRect main_window_geometry(const std::optional<QRect> &available)
{
    if (!available)
        return {100, 100, 1600, 900};
    const int screen_width = available->width();
    const int screen_height = available->height();
    const int width = static_cast<int>(std::floor(screen_width / 1.2));
    const int height = static_cast<int>(std::floor(screen_height / 1.2)) - 22;
    return {(screen_width - width) / 2, (screen_height - height) / 2, width, height};
}

// The controller is kept by reference and must outlive the window. The close question and the URL
// opener are held as callables, which the rest of the class calls instead of QMessageBox and
// QDesktopServices directly.
MainWindow::MainWindow(MainController &controller, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_close_question(ask_close),
      m_open_url([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(QStringLiteral("VORN ") + versioning::APP_VERSION());

    const QScreen *screen = QGuiApplication::primaryScreen();
    setGeometry(main_window_geometry(screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt));

    auto *layout = new QVBoxLayout(this);
    _build_menus();
    // The window is a plain QWidget rather than a QMainWindow, so the layout has to place the menu
    // bar.
    layout->setMenuBar(m_menu_bar);
    _build_header();
    auto *header = new QHBoxLayout();
    header->addWidget(m_account_box);
    header->addWidget(m_message_label, 1);
    header->addStretch(1);
    header->addWidget(m_inquiry_button);
    layout->addLayout(header);
    _build_tabs();
    layout->addWidget(m_tabs, 1);

    // Needs the menus, the header and the tabs: the first call reaches into m_search_view, the
    // second into the menu actions and the login buttons.
    _set_search_controls_enabled(false);
    _update_browser_mode_actions();

    _connect_signals();
    // Must follow the connections, or a status emitted by the replay would find no listener here.
    m_controller.replay_login_status();
    // Writes to the same label as log_message, so it replaces a message that the replay put there
    // during construction.
    _display_build_info_banner();
    _schedule_update_check();
}

MainWindow::~MainWindow() = default;

LoginPopup *MainWindow::login_popup() const { return m_login_popup; }

// ---- building ------------------------------------------------------------------------------------------

void MainWindow::_build_menus()
{
    m_menu_bar = new QMenuBar(this);
    m_menu_bar->setObjectName(QStringLiteral("menu_bar"));

    QMenu *file_menu = m_menu_bar->addMenu(QStringLiteral("파일"));
    file_menu->setObjectName(QStringLiteral("file_menu"));
    m_open_logs_action = file_menu->addAction(QStringLiteral("로그 열기"), this, &MainWindow::open_logs_directory);
    m_open_logs_action->setObjectName(QStringLiteral("open_logs_action"));
    m_open_run_report_action =
        file_menu->addAction(QStringLiteral("실행 보고서 열기"), this, &MainWindow::open_run_report);
    m_open_run_report_action->setObjectName(QStringLiteral("open_run_report_action"));
    m_run_history_action = file_menu->addAction(QStringLiteral("실행 기록"), this, &MainWindow::show_run_history);
    m_run_history_action->setObjectName(QStringLiteral("run_history_action"));
    m_quit_action = file_menu->addAction(QStringLiteral("종료"), this, &QWidget::close);
    m_quit_action->setObjectName(QStringLiteral("quit_action"));

    QMenu *tools_menu = m_menu_bar->addMenu(QStringLiteral("도구"));
    tools_menu->setObjectName(QStringLiteral("tools_menu"));
    m_browser_reset_action =
        tools_menu->addAction(QStringLiteral("브라우저 초기화"), this, &MainWindow::handle_browser_reset);
    m_browser_reset_action->setObjectName(QStringLiteral("browser_reset_action"));
    m_session_clear_action = tools_menu->addAction(QStringLiteral("세션 정보 삭제 및 로그아웃"), this,
                                                   &MainWindow::handle_session_clear_and_logout);
    m_session_clear_action->setObjectName(QStringLiteral("session_clear_action"));
    m_auto_login_action = tools_menu->addAction(QStringLiteral("시작 시 자동 로그인"));
    m_auto_login_action->setObjectName(QStringLiteral("auto_login_action"));
    m_auto_login_action->setCheckable(true);
    m_auto_login_action->setChecked(m_controller.auto_login_at_start());
    connect(m_auto_login_action, &QAction::toggled, this, [this](bool on) {
        m_controller.set_auto_login_at_start(on);
        log_message(on ? QStringLiteral("다음 시작부터 저장된 계정으로 자동 로그인합니다.")
                       : QStringLiteral("시작 시 자동 로그인을 껐습니다."));
    });

    // The two log levels are deliberately not exclusive: neither carries a mark until one is picked.
    m_log_mode_menu = tools_menu->addMenu(QStringLiteral("로그 기록 모드"));
    m_log_mode_menu->setObjectName(QStringLiteral("log_mode_menu"));
    m_log_info_action = m_log_mode_menu->addAction(QStringLiteral("INFO"));
    m_log_info_action->setObjectName(QStringLiteral("log_mode_info_action"));
    m_log_info_action->setCheckable(true);
    connect(m_log_info_action, &QAction::triggered, this, [this] { set_log_mode(QStringLiteral("INFO")); });
    m_log_debug_action = m_log_mode_menu->addAction(QStringLiteral("DEBUG"));
    m_log_debug_action->setObjectName(QStringLiteral("log_mode_debug_action"));
    m_log_debug_action->setCheckable(true);
    connect(m_log_debug_action, &QAction::triggered, this, [this] { set_log_mode(QStringLiteral("DEBUG")); });

    m_browser_mode_menu = tools_menu->addMenu(QStringLiteral("브라우저 모드"));
    m_browser_mode_menu->setObjectName(QStringLiteral("browser_mode_menu"));
    m_browser_mode_group = new QActionGroup(this);
    m_browser_mode_group->setExclusive(true);
    m_headless_action = m_browser_mode_menu->addAction(QStringLiteral("헤드리스 (기본)"));
    m_headless_action->setObjectName(QStringLiteral("browser_mode_headless_action"));
    m_headless_action->setCheckable(true);
    m_browser_mode_group->addAction(m_headless_action);
    connect(m_headless_action, &QAction::triggered, this, [this] { set_browser_mode(true); });
    m_windowed_action = m_browser_mode_menu->addAction(QStringLiteral("창 표시 (디버그)"));
    m_windowed_action->setObjectName(QStringLiteral("browser_mode_windowed_action"));
    m_windowed_action->setCheckable(true);
    m_browser_mode_group->addAction(m_windowed_action);
    connect(m_windowed_action, &QAction::triggered, this, [this] { set_browser_mode(false); });

    // Left alone overnight: both on unless the seller turns them off.
    UnattendedRun &unattended = m_controller.unattended_run();
    tools_menu->addSeparator();
    m_keep_awake_action = tools_menu->addAction(QStringLiteral("매크로 실행 중 절전 방지"));
    m_keep_awake_action->setObjectName(QStringLiteral("keep_awake_action"));
    m_keep_awake_action->setCheckable(true);
    m_keep_awake_action->setChecked(unattended.keep_awake());
    connect(m_keep_awake_action, &QAction::toggled, this,
            [this](bool on) { m_controller.unattended_run().set_keep_awake(on); });
    m_notifications_action = tools_menu->addAction(QStringLiteral("데스크톱 알림"));
    m_notifications_action->setObjectName(QStringLiteral("notifications_action"));
    m_notifications_action->setCheckable(true);
    m_notifications_action->setChecked(unattended.notifications());
    connect(m_notifications_action, &QAction::toggled, this,
            [this](bool on) { m_controller.unattended_run().set_notifications(on); });
    m_phone_settings_action =
        tools_menu->addAction(QStringLiteral("알림 설정"), this, &MainWindow::show_phone_settings);
    m_phone_settings_action->setObjectName(QStringLiteral("phone_settings_action"));

    QMenu *help_menu = m_menu_bar->addMenu(QStringLiteral("도움말"));
    help_menu->setObjectName(QStringLiteral("help_menu"));
    m_help_action = help_menu->addAction(QStringLiteral("사용 방법"), this, &MainWindow::show_help_dialog);
    m_help_action->setObjectName(QStringLiteral("help_action"));
    m_version_action = help_menu->addAction(QStringLiteral("버전 정보"), this, &MainWindow::show_version_info);
    m_version_action->setObjectName(QStringLiteral("version_action"));
}

void MainWindow::_build_header()
{
    m_account_box = new QGroupBox(QStringLiteral("KREAM 계정"), this);
    m_account_box->setObjectName(QStringLiteral("account_box"));
    auto *account_layout = new QHBoxLayout(m_account_box);
    m_account_label = new QLabel(LOGGED_OUT_ACCOUNT_TEXT, m_account_box);
    m_account_label->setObjectName(QStringLiteral("account_label"));
    m_account_label->setTextFormat(Qt::PlainText);
    m_login_button = named_button(QStringLiteral("로그인"), "login_button", m_account_box);
    m_logout_button = named_button(QStringLiteral("로그아웃"), "logout_button", m_account_box);
    // The header starts in its logged-out form; handle_login_status swaps the two buttons once a
    // login is reported.
    m_logout_button->hide();
    account_layout->addWidget(m_account_label, 3);
    account_layout->addWidget(m_login_button);
    account_layout->addWidget(m_logout_button);

    m_message_label = new QLabel(QStringLiteral("준비되었습니다."), this);
    m_message_label->setObjectName(QStringLiteral("message_label"));
    // Messages carry text from outside (site errors, the release document's version): never markup.
    m_message_label->setTextFormat(Qt::PlainText);
    m_inquiry_button = named_button(QStringLiteral("문의하기"), "inquiry_button", this);

    connect(m_login_button, &QPushButton::clicked, this, &MainWindow::show_login_popup);
    connect(m_logout_button, &QPushButton::clicked, this, &MainWindow::handle_logout);
    connect(m_inquiry_button, &QPushButton::clicked, this, &MainWindow::open_inquiry_link);
}

void MainWindow::_build_tabs()
{
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("main_tabs"));

    // Must exist before the queue table, which is given a pointer to it.
    m_search_view = new SearchResultsView(m_controller, m_tabs);
    m_search_view->setObjectName(QStringLiteral("search_view"));
    m_tabs->addTab(m_search_view, QStringLiteral("검색"));

    m_queue_table = new QueueTable(m_controller, m_search_view, m_tabs);
    m_queue_table->setObjectName(QStringLiteral("queue_page"));
    // The queue table holds the start button but not the rules for starting; it calls back here
    // and learns from the result whether the run was accepted.
    m_queue_table->set_start_macro([this] { return start_macro(); });
    // The index is kept because the table's title changes are applied by position. A tab inserted
    // in front of it later would make the index point elsewhere.
    m_queue_tab_index = m_tabs->addTab(m_queue_table, QStringLiteral("대기열"));

    m_product_selection = new ProductSelection(m_controller, this);
}

void MainWindow::_connect_signals()
{
    // Automatic delivery: signals emitted on the interface thread are handled at once, in the order the
    // controller emits them; those from the detail worker or the macro's queue changes arrive queued.
    connect(&m_controller, &MainController::login_status_changed, this, &MainWindow::handle_login_status);
    connect(&m_controller, &MainController::search_result_received, this, &MainWindow::_route_search_results);
    connect(&m_controller, &MainController::queue_changed, this, &MainWindow::on_queue_changed);
    // Drops any earlier connection of this signal to the window, so that one message is not
    // written twice.
    disconnect(&m_controller, &MainController::log_message, this, nullptr);
    connect(&m_controller, &MainController::log_message, this, &MainWindow::log_message);
    connect(&m_controller, &MainController::macro_status_changed, this, &MainWindow::handle_macro_status);
    connect(&m_controller, &MainController::detail_result_received, this, &MainWindow::_handle_detail_result);

    // Goes straight from the view to the controller; the results come back through
    // _route_search_results.
    connect(m_search_view, &SearchResultsView::search_requested, &m_controller, &MainController::search_product);
    connect(m_search_view, &SearchResultsView::product_double_clicked, this, &MainWindow::handle_product_selection);
    connect(m_queue_table, &QueueTable::message, this, &MainWindow::log_message);
    connect(m_product_selection, &ProductSelection::message, this, &MainWindow::log_message);
    // The page cannot rename its own tab, as the title belongs to the tab widget.
    connect(m_queue_table, &QueueTable::tab_title_changed, this,
            [this](const QString &title) { m_tabs->setTabText(m_queue_tab_index, title); });
    connect(m_queue_table, &QueueTable::stop_requested, this, &MainWindow::stop_macro);
}

void MainWindow::_display_build_info_banner() { m_message_label->setText(build_info_banner()); }

void MainWindow::_schedule_update_check()
{
    m_update_check = new StartupUpdateCheck(this);
    // Connected before the check is scheduled, so that its message cannot be missed.
    connect(m_update_check, &StartupUpdateCheck::update_message, this, &MainWindow::log_message);
    m_update_check->_schedule_update_check();
}

// ---- messages and login --------------------------------------------------------------------------------

void MainWindow::log_message(const QString &text)
{
    // The label holds just the latest message. Both values go into a single arg call, which
    // replaces the markers in one pass: a text that itself contains "%1" is shown unchanged,
    // whereas chained calls could fill it in.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    m_message_label->setText(QStringLiteral("[%1] %2").arg(stamp, text));
}

void MainWindow::handle_login_status(const LoginOutcome &outcome)
{
    if (m_login_popup && m_login_popup->isVisible())
        m_login_popup->handle_login_status(outcome);
    log_message(outcome.message);
    if (!outcome.logged_in())
    {
        update_ui_after_logout();
        _update_browser_mode_actions();
        return;
    }
    _show_account(std::nullopt);
    m_controller.get_saved_email_async(this, [this](std::optional<QString> email) {
        if (m_controller.is_logged_in())
            _show_account(email);
    });
    m_login_button->hide();
    m_logout_button->show();
    _set_search_controls_enabled(true);
    _update_action_buttons_enabled();
    if (m_login_popup && m_login_popup->isVisible())
        m_login_popup->accept();
}

void MainWindow::_show_account(const std::optional<QString> &email)
{
    // No address and an empty address are treated alike.
    m_account_label->setText(email && !email->isEmpty() ? *email : QStringLiteral("로그인되었습니다."));
}

void MainWindow::update_ui_after_logout()
{
    m_account_label->setText(LOGGED_OUT_ACCOUNT_TEXT);
    m_login_button->show();
    m_logout_button->hide();
    _update_action_buttons_enabled();
    _set_macro_status_text(MACRO_HINT_TEXT);
    // Locks the search view and also empties its results, so none remain on display after a
    // logout.
    _set_search_controls_enabled(false);
}

void MainWindow::handle_logout()
{
    // Account label and buttons are left alone here. They change in update_ui_after_logout, when
    // the controller reports the logged-out status.
    if (m_controller.logout())
        _show_browser_action(QStringLiteral("로그아웃 중..."));
}

void MainWindow::handle_session_clear_and_logout()
{
    if (m_controller.clear_session_and_logout())
        _show_browser_action(QStringLiteral("세션 정보 삭제 및 로그아웃 중..."));
}

void MainWindow::show_login_popup()
{
    // A fresh popup each time; modal without a nested event loop, gone once closed.
    auto *popup = new LoginPopup(m_controller, this);
    // Closing deletes the popup, so no caller has to free it.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // While the popup is open the main window takes no clicks, so the user cannot open a second
    // one.
    popup->setWindowModality(Qt::ApplicationModal);
    popup->fill_saved_email(m_controller);
    // Kept so that handle_login_status can forward the outcome to the popup on screen.
    m_login_popup = popup;
    popup->show();
}

// ---- enabling rules ------------------------------------------------------------------------------------

void MainWindow::_set_search_controls_enabled(bool enabled)
{
    // Switches the whole view according to the login, whereas disable_ui_controls switches single
    // children according to the run. In Qt a child disabled on its own stays disabled when its
    // parent is enabled, so the two locks do not undo each other.
    m_search_view->setEnabled(enabled);
    if (enabled)
        m_search_view->search_input()->setFocus();
    else
        m_search_view->clear_results();
}

void MainWindow::_update_action_buttons_enabled()
{
    // Passes on the run state last reported to handle_macro_status. This has to be called after a
    // change of login, queue or run state, since the table does not look these up here.
    m_queue_table->apply_state(m_controller.is_logged_in(), m_macro_running);
}

void MainWindow::_toggle_macro_buttons(bool running) { m_queue_table->show_running_buttons(running); }

void MainWindow::disable_ui_controls()
{
    // Locks searching and the account buttons for the length of a run; enable_ui_controls is the
    // counterpart and must cover the same widgets.
    m_search_view->search_input()->setEnabled(false);
    m_search_view->search_btn()->setEnabled(false);
    m_login_button->setEnabled(false);
    m_logout_button->setEnabled(false);
}

void MainWindow::enable_ui_controls()
{
    // Read anew rather than remembered from before the run, so the account buttons match the login
    // state at the end of it.
    const bool logged_in = m_controller.is_logged_in();
    m_search_view->search_input()->setEnabled(true);
    m_search_view->search_btn()->setEnabled(true);
    m_login_button->setEnabled(true);
    m_logout_button->setEnabled(logged_in);
    m_login_button->setVisible(!logged_in);
}

void MainWindow::_set_macro_status_text(const QString &text) { m_queue_table->set_macro_status_text(text); }

// ---- macro ---------------------------------------------------------------------------------------------

bool MainWindow::start_macro()
{
    // The two checks give their own reason in the message line before the controller is asked.
    // True means that the start was accepted; m_macro_running changes later, when
    // handle_macro_status hears of the run.
    if (!m_controller.is_logged_in())
    {
        log_message(QStringLiteral("KREAM 계정 로그인이 필요합니다."));
        return false;
    }
    if (m_controller.get_queue_manager().count() == 0)
    {
        log_message(QStringLiteral("대기열이 비어 있어 실행할 수 없습니다."));
        return false;
    }
    if (m_controller.start_macro())
    {
        log_message(QStringLiteral("매크로 시작 요청됨."));
        // Switches the buttons right away, without waiting for the controller's status signal.
        _toggle_macro_buttons(true);
        _set_macro_status_text(QStringLiteral("매크로 진행 중..."));
        return true;
    }
    // The controller has said why in the message line; a run that works goes on showing as one.
    if (!m_macro_running)
        _set_macro_status_text(QStringLiteral("매크로 시작 실패."));
    return false;
}

bool MainWindow::stop_macro()
{
    // Success means that the stop was requested. The buttons keep their running form until
    // handle_macro_status(false) arrives.
    if (m_controller.stop_macro())
    {
        log_message(QStringLiteral("매크로 중지 요청됨."));
        return true;
    }
    log_message(QStringLiteral("매크로 중지 요청 실패. 컨트롤러 로그를 확인하세요."));
    _set_macro_status_text(QStringLiteral("매크로 중지 실패."));
    return false;
}

void MainWindow::handle_macro_status(bool running)
{
    // Stored first, because the enabling passes below read it.
    m_macro_running = running;
    if (running)
    {
        log_message(QStringLiteral("매크로가 시작되었습니다."));
        disable_ui_controls();
        // Also tells the queue table the run state that its later rebuilds keep.
        _update_action_buttons_enabled();
        _toggle_macro_buttons(true);
        _set_macro_status_text(QStringLiteral("매크로 진행 중..."));
    }
    else
    {
        log_message(QStringLiteral("매크로가 중지되었습니다."));
        enable_ui_controls();
        _toggle_macro_buttons(false);
        // With three items left the queue is announced as ready; with none the hint on how to fill
        // it returns.
        _set_macro_status_text(m_controller.get_queue_manager().count() > 0 ? QStringLiteral("대기열 준비 완료")
                                                                            : MACRO_HINT_TEXT);
        _update_action_buttons_enabled();
    }
    // Runs for both outcomes: it locks the browser tools when a run begins and frees them when it
    // ends.
    _update_browser_mode_actions();
}

// ---- tools ---------------------------------------------------------------------------------------------

void MainWindow::handle_browser_reset()
{
    // On a refusal nothing in the window changes, and the search results stay.
    if (!m_controller.reset_browser())
        return;
    m_search_view->clear_results();
    // Written after clear_results, so that clearing cannot replace this text.
    m_search_view->status_label()->setText(QStringLiteral("브라우저 초기화 완료. 다시 로그인 후 검색하세요."));
    log_message(QStringLiteral("브라우저를 재초기화했습니다."));
    _update_browser_mode_actions();
}

void MainWindow::open_logs_directory()
{
    // Made absolute so that the URL does not depend on the working directory.
    const QString folder = QDir(paths::LOG_DIR()).absolutePath();
    if (!m_open_url(QUrl::fromLocalFile(folder)))
        log_message(QStringLiteral("로그 디렉토리를 열 수 없습니다."));
}

void MainWindow::open_run_report()
{
    // The note box below is for a missing report only. A report that exists but cannot be opened
    // is told in the message line instead.
    if (const std::optional<QString> report = m_controller.newest_run_report())
    {
        if (!m_open_url(QUrl::fromLocalFile(*report)))
            log_message(QStringLiteral("실행 보고서를 열 수 없습니다."));
        return;
    }
    // Not modal in the way of exec(): the window goes on while the note shows.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("실행 보고서"),
                                QStringLiteral("아직 실행 보고서가 없습니다."), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("run_report_missing_box"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the box lives on after this method and is deleted when it closes.
    box->open();
}

void MainWindow::set_log_mode(const QString &mode)
{
    // The level is set first and then read back for the marks, so the menu shows the level the
    // logger really has.
    set_log_level(mode.toStdString());
    _update_log_mode_actions();
    log_message(QStringLiteral("로그 모드가 %1로 변경되었습니다.").arg(mode));
}

void MainWindow::_update_log_mode_actions()
{
    // Upper case makes "debug" match "DEBUG". Any level other than these two clears both marks.
    // Setting both also repairs the click itself: picking the active entry again unchecks it, and
    // this puts the mark back.
    const QString level = QString::fromStdString(get_log_level()).toUpper();
    m_log_info_action->setChecked(level == QLatin1String("INFO"));
    m_log_debug_action->setChecked(level == QLatin1String("DEBUG"));
}

void MainWindow::set_browser_mode(bool headless)
{
    if (m_macro_running)
    {
        log_message(QStringLiteral("매크로 실행 중에는 브라우저 모드를 변경할 수 없습니다."));
        // The click has already moved the check mark, so it is set back to the mode still in
        // force.
        _update_browser_mode_actions();
        return;
    }
    if (m_controller.set_headless_mode(headless))
        _show_browser_action(QStringLiteral("브라우저 모드 전환 중..."));
    // Also needed when the controller declines the change, since the mark must then return to the
    // old mode.
    _update_browser_mode_actions();
}

void MainWindow::_update_browser_mode_actions()
{
    // The one place where marks and locks of the browser tools are worked out, from the
    // controller's present state. It can be called at any time and has to be called again whenever
    // a run or a browser action begins or ends.
    const bool headless = m_controller.get_headless_mode();
    m_headless_action->setChecked(headless);
    m_windowed_action->setChecked(!headless);
    const bool busy = m_controller.is_browser_action_running();
    const bool enabled = !m_macro_running && !busy;
    m_headless_action->setEnabled(enabled);
    m_windowed_action->setEnabled(enabled);
    m_browser_mode_menu->setEnabled(enabled);
    // A reset or a session clear would take the browser or the session away from a run's tabs.
    m_browser_reset_action->setEnabled(enabled);
    m_session_clear_action->setEnabled(enabled);
    // While a logout or a browser restart works, logging in or out again would race it.
    if (busy && !m_login_held)
    {
        // m_login_held makes the lock act once per busy phase. Repeated calls while busy do
        // nothing more, and the first call after it releases the buttons. Without the flag, a
        // refresh in an idle moment would set the buttons although no browser action had locked
        // them.
        m_login_held = true;
        m_login_button->setEnabled(false);
        m_logout_button->setEnabled(false);
    }
    else if (!busy && m_login_held)
    {
        m_login_held = false;
        // During a run the buttons stay locked by disable_ui_controls, and enable_ui_controls
        // frees them at its end.
        if (!m_macro_running)
        {
            m_login_button->setEnabled(true);
            m_logout_button->setEnabled(m_controller.is_logged_in());
        }
    }
}

void MainWindow::_show_browser_action(const QString &text)
{
    // To be called after the controller has accepted the action, because the refresh asks whether
    // one is running.
    log_message(text);
    _update_browser_mode_actions();
}

// One window each: asked again, the open one comes to the front.
void MainWindow::show_run_history()
{
    if (!m_run_history)
    {
        m_run_history = new RunHistoryView(paths::LOG_DIR(), this);
        m_run_history->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_run_history->show();
    m_run_history->raise();
    m_run_history->activateWindow();
}

void MainWindow::show_phone_settings()
{
    if (!m_phone_settings)
    {
        m_phone_settings = new PhoneSettingsDialog(m_controller.phone_notifier(), this);
        m_phone_settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_phone_settings->show();
    m_phone_settings->raise();
    m_phone_settings->activateWindow();
}

void MainWindow::show_help_dialog()
{
    auto *dialog = new HelpDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

// The qualifier is needed: the member of the same name hides the free function inside the class.
void MainWindow::show_version_info() { vorn::show_version_info(this); }

void MainWindow::open_inquiry_link()
{
    // When the question is cancelled there is no text, and the message line keeps what it shows.
    if (const std::optional<QString> message = vorn::open_inquiry_link(this, m_inquiry_actions))
        log_message(*message);
}

// ---- queue, search and detail --------------------------------------------------------------------------

void MainWindow::on_queue_changed(const vorn::QueueSnapshot &items)
{
    // The rows are rebuilt first, so that the enabling pass works on the new contents.
    m_queue_table->rebuild(items);
    _update_action_buttons_enabled();
}

void MainWindow::_route_search_results(const vorn::SearchPayload &payload) { m_search_view->update_results(payload); }

void MainWindow::handle_product_selection(const vorn::ProductCardData &card)
{
    m_product_selection->handle_product_selection(card);
}

void MainWindow::_handle_detail_result(const vorn::ProductDetailPayload &payload)
{
    // Counterpart of handle_product_selection: m_product_selection deals with both the chosen card
    // and its details, and the window just relays them.
    m_product_selection->on_detail_result(payload);
}

// ---- events --------------------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Without a run the window closes with no question.
    if (!m_macro_running)
    {
        event->accept();
        return;
    }
    // Any answer other than Yes keeps the window and the run going.
    if (m_close_question(this) != QMessageBox::Yes)
    {
        event->ignore();
        return;
    }
    // Asks the controller instead of m_macro_running, as the run may have ended while the question
    // was open.
    if (m_controller.is_macro_running())
        m_controller.stop_macro();
    event->accept();
}

void MainWindow::showEvent(QShowEvent *event)
{
    // The queue restored at start was announced before this window listened.
    const auto *table = m_queue_table->findChild<QTableWidget *>(QStringLiteral("queue_table"));
    // Fills the table only while it has no rows, because a show event also comes when a hidden
    // window is shown again, and filled rows need no rebuild.
    if (table && table->rowCount() == 0)
    {
        const QueueSnapshot items = m_controller.get_queue_manager().items();
        if (!items.empty())
            on_queue_changed(items);
    }
    // Waits for the event loop, so the widths are worked out after the layout has given the table
    // its size. With the table as context, the call is dropped if the table is deleted first.
    QTimer::singleShot(0, m_queue_table, [table = m_queue_table] { table->apply_column_widths(); });
    QWidget::showEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Qt does not support exceptions leaving an event handler. Column widths affect appearance
    // alone, so a failure is logged at debug level and the resize goes on.
    try
    {
        m_queue_table->apply_column_widths();
    }
    catch (const std::exception &error)
    {
        VLOG_DEBUG(log(), "Column width pass failed: {}", error.what());
    }
}

// Adds nothing to the base class: keys have no meaning of their own at window level.
void MainWindow::keyPressEvent(QKeyEvent *event) { QWidget::keyPressEvent(event); }

void MainWindow::paintEvent(QPaintEvent *event)
{
    // Paint events recur, but the flag below is cleared by the first one, so the icon is set up
    // once.
    QWidget::paintEvent(event);
    // The icon is decoded once the window has been drawn (3 ms on the way to the first paint otherwise);
    // the title bar and the task bar take it up when it is set.
    if (std::exchange(m_window_icon_pending, false))
        QTimer::singleShot(0, this, [] { QApplication::setWindowIcon(get_window_icon()); });
}
} // namespace vorn
