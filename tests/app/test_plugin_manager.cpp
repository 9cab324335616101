// The plugin manager with the real plugins, on a browser manager whose browser is never started.
#include "app/plugin_manager.h"

#include "app/login/login_plugin.h"
#include "app/macro/macro_plugin.h"
#include "app/queue_manager.h"
#include "app/search/search_plugin.h"
#include "browser/browser_manager.h"
#include "platform/config.h"
#include "platform/logger.h"

#include <QFile>
#include <QTest>

#include <stdexcept>

using vorn::PluginBase;
using vorn::PluginManager;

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

    void plugins_are_built_in_order_and_share_the_manager()
    {
        const LogReader log;
        vorn::QueueManager queue;
        PluginManager manager(m_browser, m_config, queue);

        QCOMPARE(&manager.queue(), &queue);
        const std::pair<QString, PluginBase *> plugins[] = {{QStringLiteral("login"), &manager.login()},
                                                            {QStringLiteral("search"), &manager.search()},
                                                            {QStringLiteral("macro"), &manager.macro()}};
        for (const auto &[name, plugin] : plugins)
        {
            QCOMPARE(plugin->name(), name);
            QCOMPARE(plugin->plugin_manager(), &manager);
            QCOMPARE(&plugin->browser(), &m_browser);
            QCOMPARE(&plugin->config(), &m_config);
        }
        QVERIFY(!m_browser.has_driver()); // building plugins starts no browser

        const QString logged = log.new_text();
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
