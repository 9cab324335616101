#pragma once

#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "browser/browser_manager.h"
#include "platform/config.h"

#include <memory>

namespace vorn::test
{
// The program's plugins over a browser manager that can never start a browser: every browser call fails,
// at once or as the given start does.
struct OfflinePlugins
{
    explicit OfflinePlugins(BrowserSessionFactory start = {});

    ConfigManager config;
    BrowserManager browser;
    QueueManager queue;
    PluginManager plugins;
};

// The controller over those plugins and their queue, as start-up builds it.
struct OfflineController : OfflinePlugins
{
    explicit OfflineController(BrowserSessionFactory start = {});
    ~OfflineController();
    OfflineController(const OfflineController &) = delete;
    OfflineController &operator=(const OfflineController &) = delete;

    std::unique_ptr<MainController> controller;
};
} // namespace vorn::test
