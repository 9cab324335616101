#pragma once

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"
#include "app/main_controller.h"
#include "app/plugin_manager.h"
#include "app/queue_manager.h"
#include "browser/browser_manager.h"
#include "browser/webdriver_client.h"
#include "platform/config.h"
#include "platform/credential_store.h"
#include "support/headless_browser.h"
#include "support/marketplace_fixture.h"
#include "support/shop_timings.h"

#include <future>
#include <memory>

namespace vorn::test
{
// A blocking call on a thread of its own, as the program's workers make it: the keyring's blocking calls
// are not for the interface thread.
template <typename Call> auto off_the_interface_thread(Call call) { return std::async(std::launch::async, call).get(); }

// The program's plugins and their controller against the local shop, in one headless browser: the shop
// named as the site, the browser with this machine's arguments, and plugins built again with the waits a
// case needs. The test keeps its own logins, catalogues and checks.
class ShopPlugins final
{
public:
    enum class Credentials
    {
        system_when_available, // the keyring when a session bus runs, else one kept in memory
        in_memory,
    };

    explicit ShopPlugins(Credentials credentials = Credentials::system_when_available);
    ~ShopPlugins();
    ShopPlugins(const ShopPlugins &) = delete;
    ShopPlugins &operator=(const ShopPlugins &) = delete;

    // Starts the shop, makes it the program's site and prepares the headless browser; false, with the
    // shop's error(), when the shop does not come up.
    bool start();
    // A browser manager made anew with this factory (the program's, with this machine's arguments, when
    // none is given), for cases that start the browser their own way; the old one is quit and the
    // plugins are dropped: build() them again.
    void use_browser(BrowserSessionFactory factory = chrome_session_factory());
    // Plugins and controller made anew, over the same browser, with an empty queue.
    void build(const MacroTimings &macro = local_shop_macro_timings());
    // The same, with the queue the controller restored from the data folder, as a restarted program has it.
    void build_over_the_saved_queue();
    // Ends a run that a case left going.
    void stop_running_macro();
    void drop_plugins();
    // Leaves the browser with its first window only, current: the windows a site opened go with the rest.
    // A browser that does not answer is reset.
    void close_other_windows();
    // Drops the plugins, quits the browser, stops the shop and forgets the saved credentials.
    void stop();

    MarketplaceFixture &market() { return m_market; }
    IniConfig &config() { return m_browser.config(); }
    BrowserManager &browser() { return m_browser.manager(); }
    CredentialStore &store() { return *m_store; }
    MainController &controller() { return *m_controller; }
    MacroPlugin &macro();
    LoginPlugin &login();
    QueueManager &queue() { return m_controller->get_queue_manager(); }
    std::shared_ptr<webdriver::Session> driver() { return m_browser.session(); }

private:
    void build_over_the_saved_queue_with(const MacroTimings &macro);

    Credentials m_credentials;
    MarketplaceFixture m_market;
    HeadlessBrowser m_browser;
    std::unique_ptr<InMemoryCredentialStore> m_memory_store;
    CredentialStore *m_store = nullptr;
    std::unique_ptr<QueueManager> m_queue;
    std::unique_ptr<PluginManager> m_plugins;
    std::unique_ptr<MainController> m_controller;
};
} // namespace vorn::test
