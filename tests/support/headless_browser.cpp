/*
 * Settles the headless settings once, then builds a browser manager over them; use_factory repeats
 * only that second step.
 */
#include "support/headless_browser.h"

#include "support/test_support.h"

#include <utility>

namespace vorn::test
{
HeadlessBrowser::HeadlessBrowser(const QString &other_settings, BrowserSessionFactory factory)
{
    qunsetenv("KREAM_HEADLESS");
    if (!other_settings.isEmpty())
        m_config.read_string(other_settings);
    m_config.assign_section(u"Browser", {{QStringLiteral("headless"), QStringLiteral("yes")}});
    use_factory(std::move(factory));
}

HeadlessBrowser::~HeadlessBrowser() = default;

void HeadlessBrowser::use_factory(BrowserSessionFactory factory)
{
    // Null when the constructor calls; on later calls the assignment below destroys the old
    // manager only after the new one is built.
    if (m_manager)
        m_manager->reset_driver();
    m_manager = std::make_unique<BrowserManager>(m_config, std::move(factory), MACHINE_CHROME_ARGUMENTS);
}
} // namespace vorn::test
