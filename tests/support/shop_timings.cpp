/*
 * Fills the wait sets that the plugins get when tests run them against the local shop. The form
 * set is built on the macro set: it copies that set's workflow part and then overrides some
 * fields, so a wait changed in the macro set also reaches the form tests unless it is overridden
 * there.
 */
#include "support/shop_timings.h"

namespace vorn::test
{
using namespace std::chrono_literals;

LoginTimings local_shop_login_timings()
{
    LoginTimings timings;
    timings.form_container = 3s;
    timings.field = 3s;
    timings.settle = 100ms;
    timings.after_click = 1000ms;
    timings.sync_pause = 100ms;
    timings.render_seconds = 3.0;
    timings.logout_wait = 1000ms;
    return timings;
}

MacroTimings local_shop_macro_timings()
{
    MacroTimings timings;
    timings.success_cooldown = 300ms;
    timings.idle_wait = 500ms;
    timings.stop_wait = 2000ms;
    WorkflowTimings &form = timings.workflow;
    form.reload_body = 3000ms;
    form.completion_check = 5000ms;
    form.completion_busy_limit = 8000ms;
    form.default_retry_wait = 1.0;
    form.short_retry_wait = 1.0;
    form.long_retry_wait = 1.0;
    form.element = 1000ms;
    form.layer = 150ms;
    form.confirm = 1000ms;
    form.page_body = 5000ms;
    form.after_navigation = 200ms;
    form.settle = 100ms;
    form.poll_interval = 100ms;
    return timings;
}

WorkflowTimings local_shop_form_timings()
{
    WorkflowTimings form = local_shop_macro_timings().workflow;
    const WorkflowTimings product;
    form.completion_check = 1500ms;
    form.completion_busy_limit = 4000ms;
    // The macro set cut these three to one second, so they are put back from a default-built set.
    form.default_retry_wait = product.default_retry_wait;
    form.short_retry_wait = product.short_retry_wait;
    form.long_retry_wait = product.long_retry_wait;
    form.element = 1500ms;
    form.layer = 300ms;
    form.page_body = 2s;
    return form;
}
} // namespace vorn::test
