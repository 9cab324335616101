#include "bootstrap/app.h"
#include "bootstrap/qt_runtime.h"
#include "platform/dotenv.h"
#include "platform/logger.h"
#include "platform/program_location.h"
#include "platform/versioning.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QTimer>

namespace
{
// How long a smoke run keeps its window up: long enough to paint and to settle its first events,
// short of the update check's start.
constexpr int SMOKE_RUN_WINDOW_MS = 500;

bool smoke_run_requested() { return qgetenv("VORN_SMOKE_RUN") == "1"; }

QStringList component_folders()
{
    return {QDir::toNativeSeparators(vorn::program_location::executable_dir()),
            QDir::toNativeSeparators(QLibraryInfo::path(QLibraryInfo::LibrariesPath)),
            QDir::toNativeSeparators(QLibraryInfo::path(QLibraryInfo::PluginsPath))};
}
} // namespace

int main(int argc, char **argv)
{
    vorn::prepare_qt_runtime();
    // The first logger fixes this run's log file, before .env can change the environment.
    const vorn::Logger log = vorn::setup_logger("vorn.main");

    const QString dotenv = QDir::toNativeSeparators(vorn::program_location::dotenv_path());
    if (vorn::dotenv::load(vorn::program_location::dotenv_path()))
        VLOG_INFO(log, ".env 파일 로드 완료: {}", dotenv.toStdString());
    else
        VLOG_WARNING(log, ".env 파일을 찾을 수 없습니다: {}", dotenv.toStdString());

    VLOG_INFO(log, "KREAM 인벤토리 애플리케이션 시작 중...");
    VLOG_INFO(log, "VORN 버전: {} (빌드 시각: {})", vorn::versioning::APP_VERSION().toStdString(),
              vorn::versioning::BUILD_TIME().toStdString());
    VLOG_INFO(log, "{}", QDir::toNativeSeparators(vorn::program_location::executable_path()).toStdString());
    VLOG_INFO(log, "현재 작업 디렉토리: {}", QDir::toNativeSeparators(QDir::currentPath()).toStdString());
    VLOG_INFO(log, "시스템 경로: {}", component_folders().join(QStringLiteral(", ")).toStdString());

    try
    {
        vorn::Application app = vorn::create_application(argc, argv);
        app.main_window->show();
        if (smoke_run_requested())
        {
            // Packaging checks start the installed program once; it leaves through the window's own close
            // path, so the shutdown it exercises is the one a seller's click takes.
            VLOG_INFO(log, "Smoke run: the window closes by itself");
            QTimer::singleShot(SMOKE_RUN_WINDOW_MS, app.main_window.get(), [&app] { app.main_window->close(); });
        }
        return vorn::leave_application(app, QApplication::exec());
    }
    catch (const vorn::PreflightFailed &)
    {
        return 1;
    }
    catch (const vorn::AlreadyRunning &)
    {
        return 1;
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log, "오류 발생: {}\n{}", error.what(), vorn::describe_exception(error));
    }
    catch (...)
    {
        VLOG_ERROR(log, "오류 발생: {}\n{}", "unknown error", vorn::describe_current_exception());
    }
    // The start-up error path ends with status 0 on purpose: the seller sees no crash reporter.
    return 0;
}
