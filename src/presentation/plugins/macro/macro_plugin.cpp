#include "presentation/plugins/macro/macro_plugin.h"

namespace vorn
{
MacroPlugin::MacroPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager)
    : PluginBase(name, browser, config, plugin_manager)
{}

MacroPlugin::~MacroPlugin() = default;
} // namespace vorn
