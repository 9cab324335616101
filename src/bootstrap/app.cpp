#include "bootstrap/app.h"

#include "app/phone/https_phone_channel.h"
#include "app/phone/phone_notifier.h"
#include "app/unattended_run.h"
#include "bootstrap/chrome_check.h"
#include "bootstrap/qt_translation.h"
#include "bootstrap/termination_signals.h"
#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "platform/file_pruning.h"
#include "platform/logger.h"
#include "platform/sleep_inhibitor.h"
#include "platform/versioning.h"
#include "ui/app_style.h"
#include "ui/image_assets.h"
#include "ui/tray_notifier.h"

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#include "platform/desktop_dbus.h"
#endif

#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.bootstrap.app");
    return logger;
}

void report_unwritable_data_folder()
{
    try
    {
        paths::ensure_directories();
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log(), "데이터 폴더를 만들 수 없습니다: {} ({})", paths::APP_ROOT().toStdString(), error.what());
        QMessageBox::warning(nullptr, QStringLiteral("VORN"),
                             QStringLiteral("데이터 폴더를 만들 수 없습니다: %1\n대기열과 로그가 저장되지 않습니다.")
                                 .arg(QDir::toNativeSeparators(paths::APP_ROOT())));
    }
}
// Old pictures, logs and reports go off the interface thread; only the instance holding the folder prunes it.
// On a thread the application owns and waits for before it ends: a thread of Qt's global pool, still
// idle when VORN closed soon after its start, ended in the middle of Qt's own teardown, and under Wine
// the program then never ended.
std::unique_ptr<WorkerThread> prune_data_folder()
{
    auto worker = std::make_unique<WorkerThread>(std::chrono::milliseconds::max());
    worker->start("prune-data-folder", [](std::stop_token stop) {
        int removed = 0;
        for (const PruneRule &rule : data_folder_prune_rules())
        {
            if (stop.stop_requested())
                break;
            removed += prune_old_files(rule);
        }
        if (removed > 0)
            VLOG_INFO(log(), "오래된 캐시와 로그 파일 {}개를 정리했습니다.", removed);
    });
    return worker;
}

// Two processes on one data folder would overwrite each other's queue.json; the second one leaves.
std::unique_ptr<InstanceLock> claim_data_folder()
{
    auto lock = std::make_unique<InstanceLock>(instance_lock_path());
    switch (lock->acquire())
    {
    case InstanceLock::Outcome::Acquired:
        break;
    case InstanceLock::Outcome::Unavailable:
        // The folder cannot be written at all, which start-up has already said; nothing is kept there.
        VLOG_WARNING(log(), "실행 잠금 파일을 만들 수 없습니다: {}",
                     QDir::toNativeSeparators(lock->path()).toStdString());
        break;
    case InstanceLock::Outcome::HeldByAnother:
        VLOG_WARNING(log(), "VORN이 이미 실행 중입니다 (PID {}): {}", lock->holder_pid(),
                     QDir::toNativeSeparators(paths::APP_ROOT()).toStdString());
        QMessageBox::warning(nullptr, QStringLiteral("VORN"),
                             QStringLiteral("VORN이 이미 실행 중입니다.\n같은 데이터 폴더(%1)는 한 번에 하나의 VORN만 "
                                            "사용할 수 있습니다. 실행 중인 VORN 창을 사용하세요.")
                                 .arg(QDir::toNativeSeparators(paths::APP_ROOT())));
        throw AlreadyRunning();
    }
    return lock;
}

// The desktop's own notifications where D-Bus reaches them, the tray's message elsewhere.
std::unique_ptr<DesktopNotifier> desktop_notifier()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return std::make_unique<TrayNotifier>(get_window_icon());
#else
    return std::make_unique<DbusNotifier>();
#endif
}
} // namespace

Application create_application(int &argc, char **argv, const StartupOptions &options)
{
    Application app;
    app.font_preload = preload_font_configuration();
    app.qt_app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VORN"));
    QApplication::setApplicationVersion(versioning::APP_VERSION());
    install_app_style();
    // Before the first dialog: the preflight's box already has a standard button.
    install_qt_translation(*app.qt_app);

    // The preflight has shown its dialog when it fails; nothing else is built.
    QString chrome_binary;
    if (options.chrome_binary)
    {
        chrome_binary = *options.chrome_binary;
    }
    else
    {
        std::optional<ChromeVersion> chrome;
        if (!ensure_minimum_chrome_version(nullptr, MINIMUM_CHROME_MAJOR, &chrome))
            throw PreflightFailed();
        chrome_binary = chrome->path;
    }

    report_unwritable_data_folder();
    app.instance_lock = claim_data_folder();
    app.pruning = prune_data_folder();

    app.config = std::make_unique<ConfigManager>(std::nullopt, paths::SETTINGS_FILE());
    // The session starts the very Chrome the preflight accepted; no browser runs yet.
    app.browser = std::make_unique<BrowserManager>(*app.config->cfg, chrome_session_factory(chrome_binary));
    app.queue = std::make_unique<QueueManager>();
    app.plugins = std::make_unique<PluginManager>(*app.browser, *app.config->cfg, *app.queue, options.plugins);
    app.controller = std::make_unique<MainController>(*app.plugins);
    app.controller->unattended_run().set_services(make_system_sleep_inhibitor(), desktop_notifier());
    // The phone's secret is an entry of its own, beside the login's, in the system's store.
    app.controller->phone_notifier().set_services(
        make_system_credential_store(QString::fromUtf8(PhoneNotifier::STORE_SERVICE)),
        std::make_unique<HttpsPhoneChannel>());
    app.main_window = std::make_unique<MainWindow>(*app.controller);

    QObject::connect(app.qt_app.get(), &QCoreApplication::aboutToQuit, app.controller.get(), &MainController::shutdown);
    // Once the event loop runs, with the window listening; does nothing unless the seller turned it on.
    QTimer::singleShot(0, app.controller.get(), &MainController::start_auto_login);
    quit_on_termination_signals();
    return app;
}

int leave_application(Application &app, int status)
{
    if (!app.controller || !app.controller->work_outlived_shutdown())
        return status;
    VLOG_WARNING(log(), "종료 대기 시간 안에 끝나지 않은 작업이 있어 정리 없이 종료합니다.");
    app.instance_lock.reset();
    spdlog::shutdown();
    std::_Exit(status);
}
} // namespace vorn
