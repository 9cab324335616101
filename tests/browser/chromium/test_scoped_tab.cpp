#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "browser/scoped_tab.h"
#include "platform/config.h"
#include "support/headless_browser.h"
#include "support/test_support.h"

#include <QScopeGuard>
#include <QTest>

#include <algorithm>

using namespace vorn;

namespace
{
const std::string OPEN_SCRIPT = "window.open('about:blank', '_vorn_test');";
// A page whose scripts cannot open windows, as a pop-up blocker or the page's own script makes it.
const std::string BLOCK_WINDOW_OPEN = "window.open = function () { return null; };";

bool contains(const std::vector<std::string> &handles, const std::string &handle)
{
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}
} // namespace

class TestScopedTab final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_session = m_browser.get_driver();
        m_base = m_session->current_window_handle();
    }

    void cleanupTestCase() { m_browser.quit(); }

    // Whatever a test left open goes, and the base window is current again.
    void cleanup()
    {
        BrowserLease lease(*m_session, {});
        for (const std::string &handle : m_session->window_handles())
            if (handle != m_base)
            {
                m_session->switch_to_window(handle);
                m_session->close_window();
            }
        m_session->switch_to_window(m_base);
        m_session->navigate("about:blank");
    }

    void the_own_tab_is_worked_in_and_closed_data()
    {
        QTest::addColumn<bool>("by_script");
        QTest::newRow("New Window") << false;
        QTest::newRow("page script") << true;
    }

    void the_own_tab_is_worked_in_and_closed()
    {
        QFETCH(bool, by_script);
        const std::string other = m_session->new_window("tab"); // another feature's tab, opened last

        BrowserLease lease(*m_session, {});
        std::string own;
        {
            const ScopedTab::Opener opener = [by_script](webdriver::Session &session) {
                return by_script ? open_tab_by_script(session, OPEN_SCRIPT) : open_own_tab(session, OPEN_SCRIPT);
            };
            const ScopedTab tab(lease, opener);
            QVERIFY(tab.is_own());
            QCOMPARE(tab.tab()->opening, by_script ? TabOpening::page_script : TabOpening::new_window);
            own = tab.tab()->handle;
            QVERIFY(own != m_base && own != other);
            QCOMPARE(tab.previous(), std::optional<std::string>(m_base));
            QCOMPARE(m_session->current_window_handle(), own);

            // A wait gives the lease up; the next command is back in the own tab.
            lease.pause();
            lease.resume();
            QCOMPARE(m_session->current_window_handle(), own);
        }
        const auto handles = m_session->window_handles();
        QVERIFY(!contains(handles, own));
        QVERIFY(contains(handles, other));
        QCOMPARE(m_session->current_window_handle(), m_base);
    }

    // A blocked script opens nothing; the newest window is then someone else's, which must be neither
    // worked in nor closed.
    void a_blocked_script_takes_no_window_of_another()
    {
        const std::string other = m_session->new_window("tab");
        BrowserLease lease(*m_session, {});
        m_session->execute_script(BLOCK_WINDOW_OPEN);

        QCOMPARE(open_tab_by_script(*m_session, OPEN_SCRIPT), std::nullopt);
        {
            const ScopedTab tab(lease,
                                [](webdriver::Session &session) { return open_tab_by_script(session, OPEN_SCRIPT); });
            QVERIFY(!tab.is_own());
            QCOMPARE(tab.working_window(), std::optional<std::string>(m_base));
            QCOMPARE(m_session->current_window_handle(), m_base);
        }
        const auto handles = m_session->window_handles();
        QCOMPARE(handles.size(), std::size_t{2});
        QVERIFY(contains(handles, other));
        QCOMPARE(m_session->current_window_handle(), m_base);
    }

    void a_claimed_window_is_never_the_fallback_data()
    {
        QTest::addColumn<bool>("base_claimed");
        QTest::newRow("another window is free") << false;
        QTest::newRow("every window is claimed") << true;
    }

    // Another feature left its claimed tab current (the macro between turns), and no tab opens: the
    // work goes to a window nobody keeps, or is refused, but never lands in that tab.
    void a_claimed_window_is_never_the_fallback()
    {
        QFETCH(bool, base_claimed);
        const std::string slot = m_session->new_window("tab");
        claim_tab(*m_session, slot);
        if (base_claimed)
            claim_tab(*m_session, m_base);
        const auto unclaim = qScopeGuard([&] {
            release_tab(*m_session, slot);
            release_tab(*m_session, m_base);
        });
        BrowserLease lease(*m_session, slot);
        m_session->execute_script(BLOCK_WINDOW_OPEN);
        const auto blocked = [](webdriver::Session &session) { return open_tab_by_script(session, OPEN_SCRIPT); };

        if (base_claimed)
        {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, ScopedTab(lease, blocked));
        }
        else
        {
            const ScopedTab tab(lease, blocked);
            QVERIFY(!tab.is_own());
            QCOMPARE(tab.working_window(), std::optional<std::string>(m_base));
            QCOMPARE(m_session->current_window_handle(), m_base);
        }
        QCOMPARE(m_session->window_handles().size(), std::size_t{2});
    }

    // The scope may end with the lease given up, or with the window that was current closed by another
    // user of the browser: the tab is closed all the same and the browser keeps a current window.
    void the_tab_is_closed_from_any_state_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("previous_closed");
        QTest::newRow("lease given up") << true << false;
        QTest::newRow("window that was current closed") << false << true;
        QTest::newRow("both") << true << true;
    }

    void the_tab_is_closed_from_any_state()
    {
        QFETCH(bool, paused);
        QFETCH(bool, previous_closed);
        const std::string previous = m_session->new_window("tab");
        BrowserLease lease(*m_session, previous);
        std::string own;
        {
            const ScopedTab tab(lease, OPEN_SCRIPT);
            QVERIFY(tab.is_own());
            own = tab.tab()->handle;
            if (previous_closed)
            {
                m_session->switch_to_window(previous);
                m_session->close_window();
                m_session->switch_to_window(own);
            }
            if (paused)
                lease.pause();
        }
        QVERIFY(lease.is_held());
        const auto handles = m_session->window_handles();
        QVERIFY(!contains(handles, own));
        const std::string current = m_session->current_window_handle();
        QVERIFY(contains(handles, current));
        QCOMPARE(current, previous_closed ? m_base : previous);
    }

private:
    test::HeadlessBrowser m_headless;
    BrowserManager &m_browser = m_headless.manager();
    std::shared_ptr<webdriver::Session> m_session;
    std::string m_base;
};

QTEST_GUILESS_MAIN(TestScopedTab)
#include "test_scoped_tab.moc"
