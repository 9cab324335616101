#pragma once

#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "browser/browser_manager.h"
#include "platform/config.h"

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
