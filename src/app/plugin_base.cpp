/*
 * Keeps what every plugin is given, and makes the plugin's name its Qt object name as well.
 */
#include "app/plugin_base.h"

namespace vorn
{
PluginBase::PluginBase(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager)
    : m_name(name), m_browser(browser), m_config(config), m_plugin_manager(plugin_manager)
{
    setObjectName(name);
}

PluginBase::~PluginBase() = default;
} // namespace vorn
