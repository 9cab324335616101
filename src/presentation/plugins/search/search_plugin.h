#pragma once

#include "application/plugin_base.h"

namespace vorn
{
// The plugin registered as "search": runs catalogue searches on a worker and reports them.
class SearchPlugin final : public PluginBase
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchPlugin)

public:
    SearchPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager);
    ~SearchPlugin() override;
};
} // namespace vorn
