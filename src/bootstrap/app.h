#pragma once

#include "application/plugin_manager.h"
#include "infrastructure/browser_manager.h"
#include "infrastructure/config.h"

#include <QApplication>
#include <QWidget>

#include <memory>

namespace vorn
{
// What start-up built. The window and controller slots are filled in the order the program
// builds them; members are destroyed in reverse order, the application last.
struct Application
{
    std::unique_ptr<QApplication> qt_app;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<BrowserManager> browser;
    std::unique_ptr<PluginManager> plugins;
    std::unique_ptr<QWidget> main_window;
};

// Raised when the Chrome preflight failed; start-up then ends with status 1.
class PreflightFailed final : public std::runtime_error
{
public:
    PreflightFailed() : std::runtime_error("Chrome preflight failed") {}
};

// argc must outlive the application (QApplication keeps a reference to it).
Application create_application(int &argc, char **argv);
} // namespace vorn
