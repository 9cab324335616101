#include "app/plugin_manager.h"

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"
#include "app/search.h"
#include "app/search/search_plugin.h"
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
} // namespace

PluginManager::PluginManager(BrowserManager &browser, IniConfig &config, QueueManager *queue, PluginOptions options)
    : m_browser(browser), m_config(config), m_queue(queue), m_options(options)
{}

PluginManager::~PluginManager()
{
    // Later plugins use earlier ones (the macro's re-login uses the login plugin): they go first.
    while (!m_plugins.empty())
        m_plugins.pop_back();
}

void PluginManager::load_plugins()
{
    const auto search_use_case =
        std::make_shared<SearchProductsUseCase>(std::make_shared<WebDriverProductSearchGateway>(m_browser));
    const auto building = [](const char *name) { VLOG_DEBUG(log(), "Initializing plugin '{}'", name); };
    const auto built = [this](std::unique_ptr<PluginBase> plugin) {
        const QString name = plugin->name();
        register_plugin(name, std::move(plugin));
        VLOG_DEBUG(log(), "Registered plugin '{}'", name.toStdString());
    };

    // Each plugin is handed what it uses of the others when it is built: the macro gets the login as
    // its re-login.
    building("login");
    auto login = std::make_unique<LoginPlugin>(QStringLiteral("login"), m_browser, m_config, this, m_options.login,
                                               m_options.credential_store);
    Relogin *const relogin = login.get();
    built(std::move(login));
    building("search");
    built(std::make_unique<SearchPlugin>(QStringLiteral("search"), m_browser, m_config, this, search_use_case));
    building("macro");
    built(std::make_unique<MacroPlugin>(QStringLiteral("macro"), m_browser, m_config, this, relogin, m_options.macro,
                                        m_options.credential_store));
}

void PluginManager::register_plugin(const QString &name, std::unique_ptr<PluginBase> plugin)
{
    for (auto &[registered, existing] : m_plugins)
    {
        if (registered == name)
        {
            existing = std::move(plugin); // keeps its place in the order
            return;
        }
    }
    m_plugins.emplace_back(name, std::move(plugin));
}

PluginBase *PluginManager::get_plugin(const QString &name) const
{
    for (const auto &[registered, plugin] : m_plugins)
        if (registered == name)
            return plugin.get();
    return nullptr;
}

QStringList PluginManager::plugin_names() const
{
    QStringList names;
    for (const auto &entry : m_plugins)
        names.append(entry.first);
    return names;
}

std::string PluginManager::not_registered_message(const QString &name) const
{
    const QStringList names = plugin_names();
    const QString available = names.isEmpty() ? QStringLiteral("<none>") : names.join(QStringLiteral(", "));
    return "Plugin '" + name.toStdString() + "' is not registered. Available plugins: " + available.toStdString();
}

std::string PluginManager::wrong_class_message(const QString &name, const char *actual, const char *expected)
{
    return "Plugin '" + name.toStdString() + "' is registered as " + actual + " but expected " + expected + ".";
}

void PluginManager::fail(const std::string &message) const
{
    VLOG_ERROR(log(), "{}", message);
    throw PluginNotFoundError(message);
}
} // namespace vorn
