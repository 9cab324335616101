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
} // namespace vorn
