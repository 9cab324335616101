#pragma once

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"

// Waits for the plugins when they work against the local shop (tests/marketplace). The product's own
// waits stay as they are; these are given to the plugins' constructors or to start-up.
namespace vorn::test
{
// Each wait an upper bound that the local shop meets at once.
LoginTimings local_shop_login_timings();
// The same, and the site's refusals waited out for one second, longer than the shop shows a toast
// when a test sets its toast duration below that.
MacroTimings local_shop_macro_timings();
// The inventory form's waits of the macro's set, for tests that drive the form alone: the completion
// watch ends at 1.5 s (4 s while the page shows it is working), within the shop's scripted answer
// delays, and the site's refusals are waited out for the product's own times, which those tests read.
WorkflowTimings local_shop_form_timings();
} // namespace vorn::test
