#pragma once

#include <QObject>
#include <QString>

namespace vorn
{
class BrowserManager;
class IniConfig;
class PluginManager;

// A feature that drives the shared browser: login, search or the macro. Each plugin declares its own
// result signals; the base only carries what every plugin shares. The browser manager, the
// configuration and the plugin manager outlive every plugin.
class PluginBase : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PluginBase)

public:
    PluginBase(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager);
    ~PluginBase() override;

    // The name the plugin is registered under ("login", "search", "macro").
    const QString &name() const noexcept { return m_name; }
    BrowserManager &browser() const noexcept { return m_browser; }
    // The run's shared INI object.
    IniConfig &config() const noexcept { return m_config; }
    // The manager that built the plugin; null for a plugin built on its own.
    PluginManager *plugin_manager() const noexcept { return m_plugin_manager; }

private:
    const QString m_name;
    BrowserManager &m_browser;
    IniConfig &m_config;
    PluginManager *const m_plugin_manager;
};
} // namespace vorn
