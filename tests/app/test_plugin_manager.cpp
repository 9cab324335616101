// The plugin manager with the real plugins, on a browser manager whose browser is never started.
#include "app/plugin_manager.h"

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"
#include "app/search/search_plugin.h"
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "platform/logger.h"

#include <QFile>
#include <QTest>

#include <stdexcept>

using vorn::LoginPlugin;
using vorn::MacroPlugin;
using vorn::PluginBase;
using vorn::PluginManager;
using vorn::PluginNotFoundError;
using vorn::SearchPlugin;

namespace
{
// The session log's lines written after construction.
class LogReader final
{
public:
    // The file size at construction marks where new text begins, so a reader has to be created
    // just before the step whose log lines matter.
    LogReader() : m_path(QString::fromStdString(vorn::session_log_path())), m_start(QFile(m_path).size()) {}

    QString new_text() const
    {
        // Seeks past the earlier content and reads to the end. A log that can't be opened gives
        // empty text, the same as a log with nothing new.
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
            return {};
        return QString::fromUtf8(file.readAll());
    }

private:
    // Declared before m_start because m_start's initialiser opens the file through this path.
    QString m_path;
    qint64 m_start;
};

// Turns a failed lookup into its message. A call that doesn't throw gives an empty string, which
// can't match the messages expected here; other exception types pass through to the caller.
QString message_of(const std::function<void()> &call)
{
    try
    {
        call();
    }
    catch (const PluginNotFoundError &error)
    {
        return QString::fromUtf8(error.what());
    }
    return {};
}
} // namespace

class TestPluginManager final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set before the tests run so that the log lines they look for aren't filtered out by a
        // higher level.
        vorn::set_log_level("DEBUG");
        QVERIFY(!vorn::session_log_path().empty());
    }

    void requiring_from_an_empty_manager_lists_none()
    {
        PluginManager manager(m_browser, m_config);
        const LogReader log;
        const QString message = message_of([&] { manager.require_plugin<LoginPlugin>(QStringLiteral("login")); });
        QCOMPARE(message, QStringLiteral("Plugin 'login' is not registered. Available plugins: <none>"));
        const QString logged = log.new_text();
        QVERIFY2(logged.contains(QStringLiteral("ERROR")) && logged.contains(message), qPrintable(logged));
    }

    void plugins_are_built_in_order_and_share_the_manager()
    {
        PluginManager manager(m_browser, m_config);
        const LogReader log;
        manager.load_plugins();

        QCOMPARE(manager.plugin_names(),
                 QStringList({QStringLiteral("login"), QStringLiteral("search"), QStringLiteral("macro")}));
        for (const QString &name : manager.plugin_names())
        {
            PluginBase *plugin = manager.get_plugin(name);
            QVERIFY(plugin);
            QCOMPARE(plugin->name(), name);
            // Addresses are compared here and below, so an equal copy of the manager, browser or
            // config would not pass.
            QCOMPARE(plugin->plugin_manager(), &manager);
            QCOMPARE(&plugin->browser(), &m_browser);
            QCOMPARE(&plugin->config(), &m_config);
        }
        QVERIFY(!m_browser.has_driver()); // building plugins starts no browser

        const QString logged = log.new_text();
        // Each search starts at the previous match, so the six lines must appear interleaved:
        // initializing login, registered login, initializing search and so on. A missing line
        // gives -1, which is below at and fails the check.
        qsizetype at = 0;
        for (const char *name : {"login", "search", "macro"})
        {
            for (const QString &line :
                 {QStringLiteral("Initializing plugin '%1'"), QStringLiteral("Registered plugin '%1'")})
            {
                const qsizetype found = logged.indexOf(line.arg(QLatin1String(name)), at);
                QVERIFY2(found >= at, qPrintable(line.arg(QLatin1String(name))));
                at = found;
            }
        }
    }

    void typed_lookup_hands_out_the_registered_plugin()
    {
        PluginManager manager(m_browser, m_config);
        manager.load_plugins();
        // require_plugin gives a reference and get_plugin a pointer, so taking the address shows
        // whether both reach the same object.
        QCOMPARE(&manager.require_plugin<LoginPlugin>(QStringLiteral("login")),
                 manager.get_plugin(QStringLiteral("login")));
        QCOMPARE(&manager.require_plugin<SearchPlugin>(QStringLiteral("search")),
                 manager.get_plugin(QStringLiteral("search")));
        QCOMPARE(&manager.require_plugin<MacroPlugin>(QStringLiteral("macro")),
                 manager.get_plugin(QStringLiteral("macro")));
        // A base class is good enough for a caller that asks for one.
        QCOMPARE(&manager.require_plugin<PluginBase>(QStringLiteral("macro")),
                 manager.get_plugin(QStringLiteral("macro")));
    }

    void typed_lookup_of_the_wrong_class_names_both_classes()
    {
        PluginManager manager(m_browser, m_config);
        manager.load_plugins();
        // Created after load_plugins(), so the startup lines can't satisfy the search for the
        // message.
        const LogReader log;
        const QString message = message_of([&] { manager.require_plugin<LoginPlugin>(QStringLiteral("search")); });
        QCOMPARE(message,
                 QStringLiteral("Plugin 'search' is registered as vorn::SearchPlugin but expected vorn::LoginPlugin."));
        QVERIFY(log.new_text().contains(message));
    }

    void typed_lookup_of_an_unknown_name_lists_the_registered_ones()
    {
        PluginManager manager(m_browser, m_config);
        manager.load_plugins();
        // Names are case-sensitive: "Login" doesn't find "login". Asking for PluginBase rules out
        // a class mismatch as the cause.
        QCOMPARE(message_of([&] { manager.require_plugin<PluginBase>(QStringLiteral("Login")); }),
                 QStringLiteral("Plugin 'Login' is not registered. Available plugins: login, search, macro"));
    }

    void plain_lookup_of_an_unknown_name_is_quiet()
    {
        PluginManager manager(m_browser, m_config);
        manager.load_plugins();
        const LogReader log;
        QCOMPARE(manager.get_plugin(QStringLiteral("unknown")), nullptr);
        // A null name is treated like an unknown one. Neither lookup may write to the log, whereas
        // a failed require_plugin does.
        QCOMPARE(manager.get_plugin(QString()), nullptr);
        QCOMPARE(log.new_text(), QString());
    }

    void loading_again_replaces_the_plugins_in_place()
    {
        PluginManager manager(m_browser, m_config);
        manager.load_plugins();
        manager.load_plugins();
        // Two loads still give three names in the original order, not six.
        QCOMPARE(manager.plugin_names(),
                 QStringList({QStringLiteral("login"), QStringLiteral("search"), QStringLiteral("macro")}));
    }

private:
    // Must stay above m_browser, which is constructed from it and destroyed before it.
    vorn::IniConfig m_config;
    // The session factory throws instead of returning a session, so no test can get a real browser
    // through this manager.
    vorn::BrowserManager m_browser{
        m_config, [](const std::vector<std::string> &, std::stop_token) -> std::shared_ptr<vorn::webdriver::Session> {
            throw std::runtime_error("no browser in this test");
        }};
};

// Runs with a QCoreApplication and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestPluginManager)
#include "test_plugin_manager.moc"
