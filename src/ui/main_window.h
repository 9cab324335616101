#pragma once

#include "app/login/login_outcome.h"
#include "app/queue_manager.h"
#include "domain/product_detail.h"
#include "domain/search.h"
#include "ui/inquiry_link.h"
#include "ui/search_card_grid.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QActionGroup;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTabWidget;

namespace vorn
{
class LoginPopup;
class MainController;
class ProductSelection;
class QueueTable;
class SearchResultsView;
class StartupUpdateCheck;

// The window's frame on a screen whose available area is `available` (nothing: no screen). Width and
// height are the area's divided by 1.2 (less 22 pixels of height), centred from the screen origin.
QRect main_window_geometry(const std::optional<QRect> &available);

// The program's only top-level window. It works through the controller alone: it calls the
// controller's operations and reacts to its six signals. Every method runs on the interface thread.
class MainWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // Asks the close question; returns the button pressed.
    using CloseQuestion = std::function<QMessageBox::StandardButton(QWidget *parent)>;
    // Opens a folder or address in the system's program for it; false when it could not.
    using UrlOpener = std::function<bool(const QUrl &url)>;

    // `controller` must outlive the window.
    explicit MainWindow(MainController &controller, QWidget *parent = nullptr);
    ~MainWindow() override;

    void set_close_question(CloseQuestion question) { m_close_question = std::move(question); }
    void set_url_opener(UrlOpener opener) { m_open_url = std::move(opener); }
    void set_inquiry_actions(InquiryActions actions) { m_inquiry_actions = std::move(actions); }

    // The last login popup built, while it exists.
    LoginPopup *login_popup() const;
    // The way from a double-clicked card into the queue (detail loading, size dialog).
    ProductSelection *product_selection() const { return m_product_selection; }

    // One line in the message label, with the local date and time in front.
    void log_message(const QString &text);
    void handle_login_status(const vorn::LoginOutcome &outcome);
    void update_ui_after_logout();
    void handle_logout();
    void handle_session_clear_and_logout();

    bool start_macro();
    bool stop_macro();
    void handle_macro_status(bool running);
    bool is_macro_running() const { return m_macro_running; }

    void handle_browser_reset();
    void open_logs_directory();
    // Opens the latest macro run report with the URL opener, or says that there is none yet.
    void open_run_report();
    // "실행 기록" and "알림 설정": windows of their own, the main window goes on beside them.
    void show_run_history();
    void show_phone_settings();
    void set_log_mode(const QString &mode);
    void set_browser_mode(bool headless);

    void show_login_popup();
    void show_help_dialog();
    void show_version_info();
    void open_inquiry_link();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _build_menus();
    void _build_header();
    void _build_tabs();
    void _connect_signals();
    void _display_build_info_banner();
    void _schedule_update_check();

    void _set_search_controls_enabled(bool enabled);
    void _update_action_buttons_enabled();
    void _toggle_macro_buttons(bool running);
    void disable_ui_controls();
    void enable_ui_controls();
    void _update_log_mode_actions();
    // The browser mode, reset, session clear and the login buttons, by the run and a browser action.
    void _update_browser_mode_actions();
    // A browser action was accepted: says so and holds the actions until it ends.
    void _show_browser_action(const QString &text);
    void _set_macro_status_text(const QString &text);
    void _show_account(const std::optional<QString> &email);

    void on_queue_changed(const vorn::QueueSnapshot &items);
    void _route_search_results(const vorn::SearchPayload &payload);
    void _handle_detail_result(const vorn::ProductDetailPayload &payload);
    void handle_product_selection(const vorn::ProductCardData &card);

    MainController &m_controller;
    bool m_macro_running = false;
    // Set from the first paint (paintEvent).
    bool m_window_icon_pending = true;
    // The login buttons are held while a browser action works.
    bool m_login_held = false;
    int m_queue_tab_index = -1;

    CloseQuestion m_close_question;
    UrlOpener m_open_url;
    InquiryActions m_inquiry_actions;
    QPointer<LoginPopup> m_login_popup;
    StartupUpdateCheck *m_update_check = nullptr;
    ProductSelection *m_product_selection = nullptr;

    QMenuBar *m_menu_bar = nullptr;
    QAction *m_open_logs_action = nullptr;
    QAction *m_open_run_report_action = nullptr;
    QAction *m_quit_action = nullptr;
    QAction *m_browser_reset_action = nullptr;
    QAction *m_session_clear_action = nullptr;
    QAction *m_auto_login_action = nullptr;
    QMenu *m_log_mode_menu = nullptr;
    QAction *m_log_info_action = nullptr;
    QAction *m_log_debug_action = nullptr;
    QMenu *m_browser_mode_menu = nullptr;
    QActionGroup *m_browser_mode_group = nullptr;
    QAction *m_headless_action = nullptr;
    QAction *m_windowed_action = nullptr;
    QAction *m_keep_awake_action = nullptr;
    QAction *m_notifications_action = nullptr;
    QAction *m_run_history_action = nullptr;
    QAction *m_phone_settings_action = nullptr;
    QPointer<QDialog> m_run_history;
    QPointer<QDialog> m_phone_settings;
    QAction *m_help_action = nullptr;
    QAction *m_version_action = nullptr;

    QGroupBox *m_account_box = nullptr;
    QLabel *m_account_label = nullptr;
    QPushButton *m_login_button = nullptr;
    QPushButton *m_logout_button = nullptr;
    QLabel *m_message_label = nullptr;
    QPushButton *m_inquiry_button = nullptr;

    QTabWidget *m_tabs = nullptr;
    SearchResultsView *m_search_view = nullptr;
    QueueTable *m_queue_table = nullptr;
};
} // namespace vorn
