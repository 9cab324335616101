#pragma once

#include "application/plugin_base.h"

namespace vorn
{
// The plugin registered as "macro": works through the storage-sale queue in browser tabs.
class MacroPlugin final : public PluginBase
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MacroPlugin)

public:
    MacroPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager);
    ~MacroPlugin() override;
};
} // namespace vorn
