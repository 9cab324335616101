#pragma once

#include "application/plugin_base.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace vorn
{
// The waits of a macro run. The defaults are the product's; tests and the demo shop scale them down.
struct MacroTimings
{
    // How long a confirmed item's tab stays open before it is closed (the success cooldown).
    std::chrono::milliseconds success_cooldown{14000};
    // The pause between passes while pending items have no tab yet.
    std::chrono::milliseconds idle_wait{500};
    // How long a stop waits for the worker to notice it.
    std::chrono::milliseconds stop_wait{2000};
};

// The plugin registered as "macro": works through the storage-sale queue in browser tabs, one tab per
// pending item, on one worker thread.
class MacroPlugin final : public PluginBase
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MacroPlugin)

public:
    static constexpr double MIN_SUCCESS_DURATION_SECONDS = 14.0;

    MacroPlugin(const QString &name, BrowserManager &browser, IniConfig &config, PluginManager *plugin_manager,
                MacroTimings timings = {});
    // Stops a running worker and waits for it.
    ~MacroPlugin() override;

    // The queue_uids the next run works on; nothing or an empty set means every pending item.
    void set_queue_run_filter(const std::optional<QSet<QString>> &uids);
    // Starts a run on a worker thread; shows no dialog. Ignored while a run is alive.
    void start_macro_dialog();
    // Ends the current run: closes its tabs and marks the waiting and running items stopped.
    void stop_macro();
    // Whether a worker thread is alive.
    bool is_running() const;

signals:
    // true when a run has started; false when a start was refused or a run has ended.
    void macro_status_signal(bool running);

private:
    const MacroTimings m_timings;
    std::optional<QSet<QString>> m_run_filter;
};
} // namespace vorn
