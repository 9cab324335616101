/*
 * Runs BrowserLease against a real headless browser whose one WebDriver session is shared by
 * several threads. The session has a single current window, so a lease must both keep other
 * holders out and put its own tab back in front. The tests cover two holders taking turns, a pause
 * that admits another holder, a switch that fails, and a pause cut short by a stop token. They
 * share the session opened in initTestCase, so each has to leave it on a live window.
 */
#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "browser/poll.h"
#include "platform/config.h"
#include "support/headless_browser.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

using namespace vorn;

namespace
{
std::string page(const std::string &tab, int round)
{
    return "data:text/html,<title>" + tab + "-" + std::to_string(round) + "</title>";
}
} // namespace

class TestBrowserLease final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_session = m_browser.get_driver(); }

    void cleanupTestCase() { m_browser.quit(); }

    void each_holder_works_in_its_own_tab()
    {
        const std::string first = m_session->current_window_handle();
        const std::string second = m_session->new_window("tab");
        // Counted here and compared after the joins, because a QCOMPARE inside the lambda would
        // return only from the lambda.
        std::atomic<int> mismatches{0};
        std::atomic<int> done_rounds{0};

        auto work = [&](const std::string &name, const std::string &handle) {
            BrowserLease lease(*m_session, handle);
            for (int round = 0; round < 15; ++round)
            {
                m_session->navigate(page(name, round));
                const auto title = m_session->execute_script("return document.title;").get<std::string>();
                if (title != name + "-" + std::to_string(round))
                    ++mismatches;
                ++done_rounds;
                // Lives to the end of the loop body, so the lease is back before the next round
                // navigates.
                BrowserLease::Pause away(lease);
                std::this_thread::yield();
            }
        };
        std::thread a(work, "a", first);
        std::thread b(work, "b", second);
        a.join();
        b.join();
        QCOMPARE(done_rounds.load(), 30);
        QCOMPARE(mismatches.load(), 0);

        // Each tab ends on its own holder's last page.
        BrowserLease check(*m_session, second);
        QCOMPARE(m_session->title(), std::string("b-14"));
        check.rebind(first);
        QCOMPARE(m_session->title(), std::string("a-14"));
        // close_window acts on the current window, so the second tab is selected first; the last
        // rebind then leaves later tests a live one.
        check.rebind(second);
        m_session->close_window();
        check.rebind(first);
    }

    void a_paused_lease_lets_the_other_holder_in()
    {
        BrowserLease holder(*m_session, {});
        QVERIFY(holder.is_held());
        std::atomic<bool> entered{false};
        std::thread other([&] {
            BrowserLease lease(*m_session, {});
            entered = true;
        });
        // Gives the other thread time to reach its lease; checked at once, the flag could be false
        // merely because the thread had not started.
        QTest::qWait(200);
        QVERIFY(!entered);
        {
            BrowserLease::Pause away(holder);
            QTRY_VERIFY(entered);
        }
        other.join();
        QVERIFY(holder.is_held());
    }

    void a_failed_switch_leaves_the_lock_free()
    {
        // No destructor runs for a lease whose constructor throws, so the lock must be free before
        // the exception leaves.
        QVERIFY_THROWS_EXCEPTION(webdriver::WebDriverError, BrowserLease(*m_session, "no-such-handle"));
        BrowserLease after(*m_session, m_session->current_window_handle());
        QVERIFY(after.is_held());
    }

    // A pause lets another holder in meanwhile and takes the lease back after; a stop cuts it short.
    void a_pause_gives_the_lease_up_until_it_ends_or_is_stopped()
    {
        const std::string handle = m_session->current_window_handle();
        BrowserLease lease(*m_session, handle);
        // An empty stop token can never be stopped, so the full 50 ms pass and the result is true.
        QVERIFY(pause_unless_stopped({&lease, {}}, std::chrono::milliseconds(50)));
        QVERIFY(lease.is_held());

        std::stop_source stop;
        std::atomic<bool> other_got_in{false};
        std::thread other([&] {
            BrowserLease theirs(*m_session, {});
            other_got_in = true;
            stop.request_stop();
        });
        QElapsedTimer clock;
        clock.start();
        // Only the other holder requests the stop: were it kept out, the pause would last all 20
        // s, past the 10 s limit below.
        const bool whole = pause_unless_stopped({&lease, stop.get_token()}, std::chrono::seconds(20));
        other.join();
        QVERIFY(other_got_in);
        QVERIFY(!whole);
        QVERIFY2(clock.elapsed() < 10000, "the stop did not cut the pause short");
        QVERIFY(lease.is_held());
        QCOMPARE(m_session->current_window_handle(), handle);
    }

private:
    test::HeadlessBrowser m_headless;
    // Bound from m_headless, which must therefore stay declared before it.
    BrowserManager &m_browser = m_headless.manager();
    std::shared_ptr<webdriver::Session> m_session;
};

QTEST_GUILESS_MAIN(TestBrowserLease)
#include "test_browser_lease.moc"
