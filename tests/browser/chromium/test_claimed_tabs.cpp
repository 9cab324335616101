#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "browser/claimed_tabs.h"
#include "support/headless_browser.h"
#include "support/test_support.h"

#include <QTest>

#include <algorithm>

using namespace vorn;

namespace
{
const std::string OPEN_SCRIPT = "window.open('about:blank', '_vorn_test');";

bool contains(const std::vector<std::string> &handles, const std::string &handle)
{
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}
} // namespace

class TestClaimedTabs final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_session = m_browser.get_driver();
        m_base = m_session->current_window_handle();
    }

    void cleanupTestCase() { m_browser.quit(); }

    // Whatever a test left open goes, and the first window left is the base again.
    void cleanup()
    {
        BrowserLease lease(*m_session, {});
        auto handles = m_session->window_handles();
        if (!contains(handles, m_base))
            m_base = handles.front();
        for (const std::string &handle : handles)
            if (handle != m_base)
            {
                m_session->switch_to_window(handle);
                m_session->close_window();
            }
        m_session->switch_to_window(m_base);
        m_session->navigate("about:blank");
    }

    // The owner goes without closing its tabs (a run that ends by an exception): nobody keeps them any
    // more, so a scope that can open no tab of its own may fall back to them again.
    void the_claims_go_with_their_owner()
    {
        std::vector<std::string> kept;
        {
            ClaimedTabs tabs;
            tabs.begin(m_session);
            BrowserLease lease(*m_session, {});
            kept = {tabs.open(lease), tabs.open(lease)};
            lease.rebind(kept.back());
            for (const std::string &handle : kept)
                QVERIFY(is_claimed_tab(*m_session, handle));
            QVERIFY(!is_claimed_tab(*m_session, m_base));
        }
        for (const std::string &handle : kept)
            QVERIFY(!is_claimed_tab(*m_session, handle));
        QCOMPARE(m_session->window_handles().size(), std::size_t{3});
    }

    // A tab is closed from whatever state its owner's turn left: the lease given up, the tab closed by
    // hand already, the base window gone. It is forgotten and unclaimed, and the lease goes on held, on a
    // live window (the base while it exists).
    void a_tab_is_closed_from_any_state_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("tab_lost");
        QTest::addColumn<bool>("base_closed");
        QTest::newRow("held") << false << false << false;
        QTest::newRow("lease given up") << true << false << false;
        QTest::newRow("tab closed by hand") << false << true << false;
        QTest::newRow("base closed, lease given up") << true << false << true;
    }

    void a_tab_is_closed_from_any_state()
    {
        QFETCH(bool, paused);
        QFETCH(bool, tab_lost);
        QFETCH(bool, base_closed);
        ClaimedTabs tabs;
        tabs.begin(m_session);
        BrowserLease lease(*m_session, {});
        const std::string other = tabs.open(lease);
        const std::string slot = tabs.open(lease);
        if (base_closed)
        {
            m_session->switch_to_window(m_base);
            m_session->close_window();
        }
        lease.rebind(slot);
        if (tab_lost)
        {
            m_session->close_window();
            m_session->switch_to_window(other);
        }
        if (paused)
            lease.pause();

        tabs.close(lease, slot);

        QVERIFY(lease.is_held());
        QVERIFY(lease.tab_handle().empty());
        QVERIFY(!is_claimed_tab(*m_session, slot));
        QVERIFY(is_claimed_tab(*m_session, other));
        QCOMPARE(tabs.tabs(), std::vector<std::string>{other});
        const auto handles = m_session->window_handles();
        QVERIFY(!contains(handles, slot));
        QCOMPARE(m_session->current_window_handle(), base_closed ? handles.front() : m_base);
    }

    // The end of the owner's work closes every tab it kept, those already lost included, and leaves the
    // browser on the base window; a tab is opened even when the window that was current is gone.
    void every_tab_is_closed_at_the_end()
    {
        ClaimedTabs tabs;
        tabs.begin(m_session);
        std::vector<std::string> kept;
        {
            BrowserLease lease(*m_session, {});
            kept.push_back(tabs.open(lease));
            lease.rebind(kept.back());
            m_session->close_window(); // lost by hand while current
            kept.push_back(tabs.open(lease));
            kept.push_back(tabs.open(lease));
        }
        const std::string foreign = m_session->new_window("tab");

        tabs.close_all(*m_session);

        QVERIFY(tabs.is_empty());
        for (const std::string &handle : kept)
            QVERIFY(!is_claimed_tab(*m_session, handle));
        BrowserLease lease(*m_session, {});
        const auto handles = m_session->window_handles();
        QCOMPARE(handles.size(), std::size_t{2});
        QVERIFY(contains(handles, foreign));
        QCOMPARE(m_session->current_window_handle(), m_base);
    }

    // Begun while the current window is gone, the first window left becomes the base.
    void a_lost_current_window_gives_way_to_a_live_one()
    {
        const std::string gone = m_session->new_window("tab");
        {
            BrowserLease lease(*m_session, gone);
            m_session->close_window();
        }
        ClaimedTabs tabs;
        tabs.begin(m_session);
        QCOMPARE(tabs.base(), std::optional<std::string>(m_base));
        BrowserLease lease(*m_session, {});
        QCOMPARE(m_session->current_window_handle(), m_base);
    }

private:
    test::HeadlessBrowser m_headless;
    BrowserManager &m_browser = m_headless.manager();
    std::shared_ptr<webdriver::Session> m_session;
    std::string m_base;
};

QTEST_GUILESS_MAIN(TestClaimedTabs)
#include "test_claimed_tabs.moc"
