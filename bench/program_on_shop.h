#pragma once

// The program's plugins and controller, as start-up wires them, on a headless Chromium with the product's
// macro timings, logged in to the local marketplace: what the macro benchmarks run against.
#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "platform/credential_store.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace bench
{
// Runs the event loop until `done` or until `limit` has passed; false on the limit.
inline bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done())
    {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct ProgramOnShop
{
    vorn::test::HeadlessBrowser headless{{}, bench_browser()};
    vorn::IniConfig &config = headless.config();
    vorn::BrowserManager &browser = headless.manager();
    vorn::InMemoryCredentialStore store;
    vorn::QueueManager queue;
    std::unique_ptr<vorn::PluginManager> plugins;
    std::unique_ptr<vorn::MainController> controller;

    ProgramOnShop(const std::string &email, const std::string &password)
    {
        vorn::PluginOptions options; // the product's macro timings and tab bound
        options.credential_store = &store;
        plugins = std::make_unique<vorn::PluginManager>(browser, config, queue, options);
        controller = std::make_unique<vorn::MainController>(*plugins);
        controller->start_credential_login(QString::fromStdString(email), QString::fromStdString(password));
        if (!wait_until([this] { return controller->is_logged_in(); }, std::chrono::seconds(60)))
            fail("the login did not take");
    }
    ~ProgramOnShop()
    {
        controller.reset();
        plugins.reset();
        browser.quit();
    }
    ProgramOnShop(const ProgramOnShop &) = delete;
    ProgramOnShop &operator=(const ProgramOnShop &) = delete;
};
} // namespace bench
