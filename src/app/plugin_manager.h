#pragma once

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"
#include "app/plugin_base.h"
#include "app/search/search_plugin.h"

#include <QString>

#include <memory>

namespace vorn
{
class BrowserManager;
class CredentialStore;
class IniConfig;
class QueueManager;

// What the plugins are built with beyond the browser and the configuration. The defaults are the
// product's; tests and the demo shop shorten the waits and give a store of their own.
struct PluginOptions
{
    LoginTimings login;
    MacroTimings macro;
    // Where the login keeps, and the macro's re-login reads, the credentials; null means the
    // system's store. A given one must outlive the manager.
    CredentialStore *credential_store = nullptr;
};

// Builds the program's fixed set of plugins (login, search, macro, in that order) when it is built,
// each handed what it uses: the macro the login as its re-login, and the queue. Owns them; built and
// read on the interface thread.
class PluginManager final
{
public:
    // `browser`, `config` and `queue` must outlive the manager. An error raised by a plugin's
    // constructor is not caught.
    PluginManager(BrowserManager &browser, IniConfig &config, QueueManager &queue, PluginOptions options = {});
    ~PluginManager();
    PluginManager(const PluginManager &) = delete;
    PluginManager &operator=(const PluginManager &) = delete;

    LoginPlugin &login() const noexcept { return *m_login; }
    SearchPlugin &search() const noexcept { return *m_search; }
    MacroPlugin &macro() const noexcept { return *m_macro; }

    BrowserManager &browser() const noexcept { return m_browser; }
    IniConfig &config() const noexcept { return m_config; }
    // The queue the macro works through, which the controller shows and edits.
    QueueManager &queue() const noexcept { return m_queue; }

private:
    BrowserManager &m_browser;
    IniConfig &m_config;
    QueueManager &m_queue;
    const PluginOptions m_options;
    // Later plugins use earlier ones (the macro's re-login is the login plugin): they go first.
    std::unique_ptr<LoginPlugin> m_login;
    std::unique_ptr<SearchPlugin> m_search;
    std::unique_ptr<MacroPlugin> m_macro;
};
} // namespace vorn
