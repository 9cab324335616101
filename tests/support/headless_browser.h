#pragma once

#include "browser/browser_manager.h"
#include "browser/webdriver_client.h"
#include "platform/config.h"

#include <QString>

#include <memory>

namespace vorn::test
{
// The program's BrowserManager over real headless Chromium with this machine's arguments, and the
// settings it reads ([Browser] headless = yes, KREAM_HEADLESS unset so that it decides). Chrome starts
// on the first session(); a test quits it when it is done with it.
class HeadlessBrowser final
{
public:
    // `other_settings`: settings-file text for the sections beside [Browser], e.g. "[Search]\nlimit = 100\n";
    // `factory` starts Chrome (the benchmarks name their own binary).
    explicit HeadlessBrowser(const QString &other_settings = {},
                             BrowserSessionFactory factory = chrome_session_factory());
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    // A manager made anew with this factory, for cases that start the browser their own way; the old
    // one's browser is let go first.
    void use_factory(BrowserSessionFactory factory);

    IniConfig &config() { return m_config; }
    BrowserManager &manager() { return *m_manager; }
    // The manager's session, Chrome started when there is none.
    std::shared_ptr<webdriver::Session> session() { return m_manager->get_driver(); }
    void quit() { m_manager->quit(); }

private:
    IniConfig m_config;
    std::unique_ptr<BrowserManager> m_manager;
};
} // namespace vorn::test
