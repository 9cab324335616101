#pragma once

#include "application/main_controller.h"
#include "application/plugin_manager.h"
#include "infrastructure/browser_manager.h"
#include "infrastructure/config.h"

#include <memory>

namespace vorn::test
{
// The program's plugins over a browser manager that can never start a browser: every browser call fails.
struct OfflinePlugins
{
    OfflinePlugins();

    ConfigManager config;
    BrowserManager browser;
    PluginManager plugins;
};

// The controller over those plugins, handed back to them as start-up does.
struct OfflineController : OfflinePlugins
{
    OfflineController();
    ~OfflineController();
    OfflineController(const OfflineController &) = delete;
    OfflineController &operator=(const OfflineController &) = delete;

    std::unique_ptr<MainController> controller;
};
} // namespace vorn::test
