#pragma once

#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "bootstrap/font_preload.h"
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "platform/instance_lock.h"
#include "ui/main_window.h"

#include <QApplication>

#include <memory>
#include <optional>

namespace vorn
{
// What start-up built. Members are destroyed in reverse order: the window first, then the plugins
// (whose workers still use the queue while they stop), the controller, the queue, the browser, the
// removal of old files, the data folder's lock once nothing writes there any more, the application,
// and last the thread that loaded the font configuration at start (long finished by then). Start-up
// builds the queue first, then the plugins with it, then the controller over both.
struct Application
{
    std::unique_ptr<WorkerThread> font_preload;
    std::unique_ptr<QApplication> qt_app;
    std::unique_ptr<InstanceLock> instance_lock;
    // The removal of old files at start, which the lock's holder alone does; asked to stop and waited
    // for before the lock goes.
    std::unique_ptr<WorkerThread> pruning;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<BrowserManager> browser;
    std::unique_ptr<QueueManager> queue;
    std::unique_ptr<MainController> controller;
    std::unique_ptr<PluginManager> plugins;
    std::unique_ptr<MainWindow> main_window;
};

// Raised when the Chrome preflight failed; start-up then ends with status 1.
class PreflightFailed final : public std::runtime_error
{
public:
    PreflightFailed() : std::runtime_error("Chrome preflight failed") {}
};

// Raised when another VORN already uses the data folder; start-up then ends with status 1.
class AlreadyRunning final : public std::runtime_error
{
public:
    AlreadyRunning() : std::runtime_error("another VORN uses the data folder") {}
};

// What start-up may be given beyond the defaults; the program itself uses none of it. Tests and
// benchmarks shorten the plugins' waits, and a known Chrome skips the preflight.
struct StartupOptions
{
    PluginOptions plugins;
    // Given: the browser session starts this Chrome and no preflight runs.
    std::optional<QString> chrome_binary;
};

// Builds the Qt application with Qt's own texts in Korean, runs the Chrome preflight, claims the data
// folder (a second VORN on it shows why it cannot start and raises AlreadyRunning), then the
// configuration, the browser manager, the queue, the plugins, the controller and the window; the controller's
// shutdown runs when the event loop is about to end, and a termination signal (SIGTERM, SIGINT,
// SIGHUP) ends the loop the same way.
// argc must outlive the application (QApplication keeps a reference to it).
Application create_application(int &argc, char **argv, const StartupOptions &options = {});

// Given the event loop's status once it has ended. A worker that outlived the controller's shutdown
// still uses the browser and the plugins, which destroying `app` would free under it: the process then
// ends here at once, its queue already written, its lock file removed and its log flushed. Otherwise
// returns the status.
int leave_application(Application &app, int status);
} // namespace vorn
