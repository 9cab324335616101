#pragma once

#include "app/macro/macro_plugin.h"
#include "app/run_report.h"
#include "browser/browser_lease.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// What the macro's files share of one run.
namespace vorn
{
struct MacroPlugin::Run
{
    std::stop_token stop;
    AllowedUids allowed;
    QueueManager &queue;
    std::shared_ptr<webdriver::Session> driver;
    std::vector<SlotPtr> runner_slots;
    std::shared_ptr<RunReport> report;
};

// Leaves the session on a window that still exists, so that whoever opens the next tab has a
// current window to open it from: the base window when it is still open, else the first one left.
void settle_on_live_window(webdriver::Session &driver, const std::optional<std::string> &base);
} // namespace vorn
