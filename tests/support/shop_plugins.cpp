/*
 * Runs the program's plugins and controller against a local shop and one browser, which outlive
 * them so that a case can rebuild the plugins cheaply. start() must succeed before any build,
 * since it names the site and chooses the credential store. Each build drops the old objects
 * first, then makes queue, plugins and controller in that order, because each is handed the one
 * before. stop() takes everything down, plugins first.
 */
#include "support/shop_plugins.h"

#include "browser/browser_lease.h"
#include "support/test_support.h"

#include <utility>

namespace vorn::test
{
ShopPlugins::ShopPlugins(Credentials credentials) : m_credentials(credentials) {}

ShopPlugins::~ShopPlugins() = default;

bool ShopPlugins::start()
{
    if (!m_market.start())
        return false;
    m_market.name_as_site();
    if (m_credentials == Credentials::system_when_available && qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
    {
        m_store = &own_system_credential_store();
    }
    else
    {
        m_memory_store = std::make_unique<InMemoryCredentialStore>();
        m_store = m_memory_store.get();
    }
    return true;
}

void ShopPlugins::use_browser(BrowserSessionFactory factory)
{
    // The plugins were built over the present browser manager, so they go before it is replaced.
    drop_plugins();
    m_browser.use_factory(std::move(factory));
}

void ShopPlugins::build(const MacroTimings &macro)
{
    build_over_the_saved_queue_with(macro);
    // Cleared only now, since the controller has just brought back the queue saved in the data
    // folder.
    queue().clear();
}

void ShopPlugins::build_over_the_saved_queue() { build_over_the_saved_queue_with(local_shop_macro_timings()); }

void ShopPlugins::build_over_the_saved_queue_with(const MacroTimings &macro)
{
    drop_plugins();
    PluginOptions options;
    options.login = local_shop_login_timings();
    options.macro = macro;
    // The store belongs to this object or to the system, not to the plugins, so a saved login
    // survives a rebuild.
    options.credential_store = m_store;
    m_queue = std::make_unique<QueueManager>();
    m_plugins = std::make_unique<PluginManager>(browser(), config(), *m_queue, options);
    m_controller = std::make_unique<MainController>(*m_plugins);
}

MacroPlugin &ShopPlugins::macro() { return m_plugins->macro(); }

LoginPlugin &ShopPlugins::login() { return m_plugins->login(); }

void ShopPlugins::stop_running_macro()
{
    // macro() goes through m_plugins, which is set and dropped together with the controller;
    // checking the controller first makes this harmless before a build.
    if (m_controller && macro().is_running())
        macro().stop_macro();
}

void ShopPlugins::drop_plugins()
{
    // The reverse of the building order, so nothing outlives what it was built over.
    m_controller.reset();
    m_plugins.reset();
    m_queue.reset();
}

void ShopPlugins::close_other_windows()
{
    if (!browser().has_driver())
        return;
    try
    {
        BrowserLease lease(*driver(), {});
        const auto handles = driver()->window_handles();
        for (std::size_t i = 1; i < handles.size(); ++i)
        {
            driver()->switch_to_window(handles[i]);
            driver()->close_window();
        }
        // Closing a window leaves the session without a current one, so the kept window must be
        // chosen again.
        driver()->switch_to_window(handles.front());
    }
    catch (const std::exception &)
    {
        browser().reset_driver();
    }
}

void ShopPlugins::stop()
{
    drop_plugins();
    m_browser.quit();
    m_market.stop();
    // m_store is still null when start() failed or was never called.
    if (m_store != nullptr)
        off_the_interface_thread([this] { m_store->remove_entry(); });
}
} // namespace vorn::test
