/*
 * Passes its constructor arguments on to PluginBase and adds no state or behaviour of its own.
 */
#include "presentation/plugins/search/search_plugin.h"

namespace vorn
{
SearchPlugin::SearchPlugin(const QString &name, BrowserManager &browser, IniConfig &config,
                           PluginManager *plugin_manager)
    : PluginBase(name, browser, config, plugin_manager)
{}

SearchPlugin::~SearchPlugin() = default;
} // namespace vorn
