#pragma once

#include "app/macro/inventory_workflow.h"
#include "browser/poll.h"
#include "site/inventory_form.h"

#include <chrono>
#include <stop_token>
#include <string>

// What the workflow's files share: one step's state, and the stop that unwinds it.
namespace vorn
{
// A stop was requested during a pause: the call unwinds without another browser command. Not a
// std::exception, so that no handler of a stage's own failures swallows it.
struct WorkflowStopped
{
};

struct InventoryWorkflow::Step
{
    Step(BrowserLease &lease_, RunnerSlot *slot_, QueueManager *queue_, std::stop_token stop_,
         const WorkflowTimings &timings_);
    Step(const Step &) = delete;
    Step &operator=(const Step &) = delete;

    BrowserLease &lease;
    RunnerSlot *slot;
    QueueManager *queue;
    std::stop_token stop;
    const WorkflowTimings &timings;
    // The form in the slot's tab; its waits pause through this step.
    site::InventoryForm form;

    webdriver::Session &driver() const { return lease.session(); }
    std::string pid() const { return slot != nullptr ? slot->pid : std::string("-"); }

    // Gives the lease up for `duration`, then takes it back. A stop ends the call here, before the
    // lease is taken back.
    void pause(std::chrono::milliseconds duration) const;
    // Error paths may run after a pause whose resume failed; they must not send commands unleased.
    void hold() const;
};
} // namespace vorn
