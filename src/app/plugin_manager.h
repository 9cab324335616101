#pragma once

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"
#include "app/plugin_base.h"
#include "platform/logger.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// A plugin asked for by name is not registered, or is not of the class the caller needs.
class PluginNotFoundError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Builds the program's fixed set of plugins ("login", "search", "macro", in that order), owns them,
// and hands them out by name. Built and read on the interface thread; the set does not change after
// start-up.
class PluginManager final
{
public:
    // `browser` and `config` must outlive the manager; `queue` is not owned.
    PluginManager(BrowserManager &browser, IniConfig &config, QueueManager *queue = nullptr,
                  PluginOptions options = {});
    ~PluginManager();
    PluginManager(const PluginManager &) = delete;
    PluginManager &operator=(const PluginManager &) = delete;

    // Builds and registers the plugins. An error raised by a plugin's constructor is not caught.
    void load_plugins();

    // The plugin registered under `name`, or null. Logs nothing.
    PluginBase *get_plugin(const QString &name) const;

    // The plugin registered under `name`, which is a T or derives from one. Otherwise logs at ERROR and
    // throws PluginNotFoundError, naming the classes as C++ knows them (e.g. "vorn::SearchPlugin").
    template <class T> T &require_plugin(const QString &name) const
    {
        PluginBase *plugin = get_plugin(name);
        if (!plugin)
            fail(not_registered_message(name));
        if (T *typed = qobject_cast<T *>(plugin))
            return *typed;
        fail(wrong_class_message(name, plugin->metaObject()->className(), T::staticMetaObject.className()));
    }

    // Registration names, in registration order.
    QStringList plugin_names() const;

    BrowserManager &browser() const noexcept { return m_browser; }
    IniConfig &config() const noexcept { return m_config; }

    // The queue the macro works through: the controller's, handed over by start-up right after the
    // controller is built.
    QueueManager *queue() const noexcept { return m_queue; }
    void set_queue(QueueManager *queue) noexcept { m_queue = queue; }

private:
    void register_plugin(const QString &name, std::unique_ptr<PluginBase> plugin);
    std::string not_registered_message(const QString &name) const;
    static std::string wrong_class_message(const QString &name, const char *actual, const char *expected);
    [[noreturn]] void fail(const std::string &message) const;

    BrowserManager &m_browser;
    IniConfig &m_config;
    QueueManager *m_queue;
    const PluginOptions m_options;
    std::vector<std::pair<QString, std::unique_ptr<PluginBase>>> m_plugins;
};
} // namespace vorn
