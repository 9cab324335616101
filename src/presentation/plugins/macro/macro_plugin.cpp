/*
 * Stores the run filter and answers both start and stop with macro_status_signal(false); no worker
 * is created, so is_running() is constantly false.
 */
#include "presentation/plugins/macro/macro_plugin.h"

namespace vorn
{
MacroPlugin::MacroPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager,
                         MacroTimings timings)
    : PluginBase(name, browser, config, plugin_manager), m_timings(timings)
{}

MacroPlugin::~MacroPlugin() = default;

void MacroPlugin::set_queue_run_filter(const std::optional<QSet<QString>> &uids)
{
    // An empty set is stored as no filter, so m_run_filter never holds an empty set.
    if (uids && !uids->isEmpty())
        m_run_filter = uids;
    else
        m_run_filter.reset();
}

void MacroPlugin::start_macro_dialog() { emit macro_status_signal(false); }

void MacroPlugin::stop_macro() { emit macro_status_signal(false); }

bool MacroPlugin::is_running() const { return false; }
} // namespace vorn
