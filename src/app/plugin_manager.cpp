#include "app/plugin_manager.h"

#include "app/search.h"
#include "platform/logger.h"
#include "site/search_gateway.h"

namespace vorn
{
namespace
{
const Logger &log()
{
    static const Logger logger = setup_logger("vorn.application.plugin_manager");
    return logger;
}

void building(const char *name) { VLOG_DEBUG(log(), "Initializing plugin '{}'", name); }
void built(const char *name) { VLOG_DEBUG(log(), "Registered plugin '{}'", name); }
} // namespace

PluginManager::PluginManager(BrowserManager &browser, IniConfig &config, QueueManager &queue, PluginOptions options)
    : m_browser(browser), m_config(config), m_queue(queue), m_options(options)
{
    const auto search_use_case =
        std::make_shared<SearchProductsUseCase>(std::make_shared<WebDriverProductSearchGateway>(m_browser));
    building("login");
    m_login = std::make_unique<LoginPlugin>(QStringLiteral("login"), m_browser, m_config, this, m_options.login,
                                            m_options.credential_store);
    built("login");
    building("search");
    m_search = std::make_unique<SearchPlugin>(QStringLiteral("search"), m_browser, m_config, this, search_use_case);
    built("search");
    building("macro");
    m_macro = std::make_unique<MacroPlugin>(QStringLiteral("macro"), m_browser, m_config, this, m_login.get(), &m_queue,
                                            m_options.macro, m_options.credential_store);
    built("macro");
}

PluginManager::~PluginManager()
{
    m_macro.reset();
    m_search.reset();
    m_login.reset();
}
} // namespace vorn
