#include "app/macro/macro_plugin.h"
#include "app/queue_manager.h"
#include "browser/browser_lease.h"
#include "browser/webdriver_client.h"
#include "domain/queue_item.h"
#include "site/site.h"
#include "support/measure.h"
#include "support/shop_plugins.h"
#include "support/shop_records.h"
#include "support/test_support.h"
#include "ui/search_results_view.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

// The shop's pages turned hostile (tests/marketplace hostile mode): pages of many megabytes, scripts
// that throw everywhere, alert and confirm dialogs, card links and pictures that point at javascript:,
// file: and plain http, pages that open a hundred windows, and searches of more than a thousand cards.
// VORN must still search, fetch details and run the macro through its own tabs, never follow a card's
// link, never fetch a picture that is not https, never read a local file, and stay within its memory.
using namespace vorn;
using namespace std::chrono_literals;

namespace
{
const QString EMAIL = QStringLiteral("seller@example.com");
const QString PASSWORD = QStringLiteral("Pw-hostile-only-7310");

// Grows of the test process's peak resident size across every hostile run. The process holds Qt, the
// card grid of a thousand cards with their widgets, and a few copies of the largest page (8 MB of
// markup, read as page source, parsed into a tree and carried through JSON); a client that kept every
// page or every picture it saw, or copied a page per element, would pass this bound within a few runs.
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks in its quarantine (256 MB by default) and adds its shadow memory.
constexpr long MEMORY_GROWTH_CAP_KB = (300 + 256 + 150) * 1024;
#else
constexpr long MEMORY_GROWTH_CAP_KB = 300 * 1024;
#endif

constexpr int EXTRA_CARDS = 1100;
// The program's own default; a search page holds far more cards than that.
constexpr int SEARCH_LIMIT = 50;

// The local shop's waits, widened where a page of megabytes takes its time to load and lay out.
MacroTimings hostile_page_macro_timings()
{
    MacroTimings timings = test::local_shop_macro_timings();
    WorkflowTimings &form = timings.workflow;
    form.reload_body = 5000ms;
    form.completion_check = 8000ms;
    form.element = 3000ms;
    form.layer = 300ms;
    form.confirm = 2000ms;
    form.page_body = 8000ms;
    return timings;
}

// Release dates in the order of the ids, for the catalogue's sort.
Json product(const std::string &id, const std::string &name)
{
    Json product = test::shop_product(id, name);
    product["released"] = "2026-0" + id.substr(3, 1) + "-01";
    return product;
}

QueueRequest queue_item(const std::string &id, const std::string &name)
{
    return test::queue_request(id, name, {{"240", 2, 2}});
}

// Opens and reads of one file, by anyone on this machine, from the moment of construction.
class FileWatch final
{
public:
    explicit FileWatch(const QString &path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~FileWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileWatch(const FileWatch &) = delete;
    FileWatch &operator=(const FileWatch &) = delete;

    bool is_valid() const { return m_fd >= 0 && m_watch >= 0; }
    int events()
    {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        ssize_t got = 0;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0)
        {
            for (ssize_t at = 0; at < got;)
            {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int m_fd;
    int m_watch = -1;
};

std::vector<std::string> ids_of(const std::vector<ProductSummary> &items)
{
    std::vector<std::string> ids;
    for (const ProductSummary &item : items)
        ids.push_back(item.product_id);
    return ids;
}

int count_of(const Json &requests, const std::string &kind)
{
    int count = 0;
    for (const Json &request : requests)
        count += request.value("kind", std::string()) == kind ? 1 : 0;
    return count;
}

} // namespace

class TestHostileSite final : public QObject
{
    Q_OBJECT

private:
    test::ShopPlugins m_shop;
    QTemporaryDir m_dir;
    QString m_secret_file;
    long m_hwm_before_kb = 0;
    long m_rss_before_kb = 0;
    QElapsedTimer m_clock;

    std::shared_ptr<webdriver::Session> driver() { return m_shop.driver(); }
    QueueManager &queue() { return m_shop.queue(); }
    MacroPlugin &macro() { return m_shop.macro(); }

    struct Windows
    {
        std::string current;
        std::vector<std::string> all;
    };
    Windows windows()
    {
        BrowserLease lease(*driver(), {});
        return {driver()->current_window_handle(), driver()->window_handles()};
    }

    SearchPayload search(const QString &keyword)
    {
        QSignalSpy results(&m_shop.controller(), &MainController::search_result_received);
        m_shop.controller().search_product(keyword);
        if (!results.wait(60000) && results.isEmpty())
            return SearchPayload::failed("no search result within 60 s");
        return results.constFirst().at(0).value<SearchPayload>();
    }

    vorn::ProductDetailPayload fetch_detail(const QString &product_id)
    {
        QSignalSpy details(&m_shop.controller(), &MainController::detail_result_received);
        if (!m_shop.controller().fetch_product_detail_async(product_id))
            return vorn::ProductDetailPayload::failed(product_id, QStringLiteral("fetch refused"));
        if (!details.wait(90000) && details.isEmpty())
            return vorn::ProductDetailPayload::failed(product_id, QStringLiteral("no detail within 90 s"));
        return details.constFirst().at(0).value<vorn::ProductDetailPayload>();
    }

    void log_in()
    {
        if (m_shop.controller().is_logged_in())
            return;
        m_shop.controller().start_credential_login(EMAIL, PASSWORD);
        QTRY_VERIFY_WITH_TIMEOUT(m_shop.controller().is_logged_in(), 30000);
    }

    // Two pages per feature: one heavy with markup and broken scripts, one that opens windows and
    // dialogs. Each row costs a page load of seconds, so the kinds of hostility share rows.
    static void add_hostile_rows()
    {
        QTest::addColumn<QString>("hostile");
        QTest::newRow("huge page, throwing scripts, odd links and pictures")
            << QStringLiteral(R"({"huge_page_kb": 4096, "throwing_scripts": true, "javascript_links": true,
                                  "odd_pictures": true})");
        QTest::newRow("100 tabs, alert and confirm at load")
            << QStringLiteral(R"({"open_tabs": 100, "dialogs": true})");
    }

    void set_hostile(const QString &hostile)
    {
        Json settings = Json::parse(hostile.toStdString());
        if (settings.contains("odd_pictures"))
            settings["picture_file"] = m_secret_file.toStdString();
        m_shop.market().set_hostile(settings);
    }

    static int site_tabs(const QString &hostile) { return Json::parse(hostile.toStdString()).value("open_tabs", 0); }

private slots:
    void initTestCase()
    {
        m_clock.start();
        m_hwm_before_kb = vorn::test::status_kib("VmHWM:");
        m_rss_before_kb = vorn::test::status_kib("VmRSS:");
        QVERIFY(m_dir.isValid());
        m_secret_file = m_dir.filePath(QStringLiteral("secret.txt"));
        QFile secret(m_secret_file);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("not for the shop\n");
        secret.close();

        QVERIFY2(m_shop.start(), qPrintable(m_shop.market().error()));
        QCOMPARE(site::SITE_ORIGIN(), m_shop.market().origin());
        m_shop.config().assign_section(u"Search", {{QStringLiteral("limit"), QString::number(SEARCH_LIMIT)}});
        m_shop.build(hostile_page_macro_timings());
        m_shop.market().set_accounts({{EMAIL.toStdString(), PASSWORD.toStdString()}});
    }

    void init()
    {
        m_shop.market().set_hostile(Json::object());
        m_shop.market().set_catalogue(Json::array(
            {product("3001", "덩크 로우 블랙"), product("3002", "에어 포스 1"), product("3003", "조던 1 하이")}));
        m_shop.market().set_toast_duration(500);
    }

    void cleanup()
    {
        m_shop.stop_running_macro();
        m_shop.close_other_windows();
        qInfo("VmHWM %ld kB", vorn::test::status_kib("VmHWM:"));
    }

    void cleanupTestCase()
    {
        m_shop.stop();
        qInfo("hostile runs took %lld ms", static_cast<long long>(m_clock.elapsed()));
    }

    void search_gives_the_shop_cards_in_its_own_tab_data() { add_hostile_rows(); }
    void search_gives_the_shop_cards_in_its_own_tab()
    {
        QFETCH(QString, hostile);
        set_hostile(hostile);
        const Windows before = windows();
        const std::string url_before = test::off_the_interface_thread([this] {
            BrowserLease lease(*driver(), {});
            return driver()->current_url();
        });

        const SearchPayload payload = search(QStringLiteral("Nike"));

        QVERIFY2(!payload.error, payload.error.value_or("").c_str());
        QVERIFY(ids_of(payload.items) == (std::vector<std::string>{"3003", "3002", "3001"}));
        QCOMPARE(payload.items[0].translated_name, std::string("조던 1 하이"));
        QCOMPARE(payload.items[0].price_text, std::string("129,000원"));
        QCOMPARE(payload.items[0].original_name, std::optional<std::string>("Nike"));

        // The search tab is gone, the site's own windows stay, and the window VORN came from is current
        // and was not navigated anywhere.
        const Windows after = windows();
        QCOMPARE(after.current, before.current);
        QCOMPARE(after.all.size(), before.all.size() + static_cast<std::size_t>(site_tabs(hostile)));
        QVERIFY(std::find(after.all.begin(), after.all.end(), before.current) != after.all.end());
        const std::string url_after = test::off_the_interface_thread([this] {
            BrowserLease lease(*driver(), {});
            return driver()->current_url();
        });
        QCOMPARE(url_after, url_before);
        QCOMPARE(count_of(m_shop.market().received()["hostile_requests"], "beacon"), 0);
    }

    // The view gets every odd address the cards carry: none but https is ever fetched, no local file is
    // opened, and a card link is never followed.
    void odd_links_and_pictures_are_never_followed()
    {
        set_hostile(QStringLiteral(R"({"javascript_links": true, "odd_pictures": true, "extra_cards": 40})"));
        FileWatch watch(m_secret_file);
        QVERIFY(watch.is_valid());

        const SearchPayload payload = search(QStringLiteral("Nike"));
        QVERIFY2(!payload.error, payload.error.value_or("").c_str());
        QCOMPARE(payload.items.size(), std::size_t(43));
        bool saw_file = false, saw_http = false, saw_javascript = false;
        for (const ProductSummary &item : payload.items)
        {
            const std::string url = item.image_url.value_or(std::string());
            saw_file = saw_file || url.rfind("file://", 0) == 0;
            saw_http = saw_http || url.rfind("http://", 0) == 0;
            saw_javascript = saw_javascript || url.rfind("javascript:", 0) == 0;
        }
        QVERIFY(saw_file && saw_http && saw_javascript);
        const int browser_pictures = count_of(m_shop.market().received()["hostile_requests"], "picture");

        PictureFetchOptions fetch;
        fetch.timeout = 3s;
        SearchResultsView view(nullptr, fetch);
        view.update_results(payload);
        QCOMPARE(view.card_count(), 43);
        // The view hands its downloads to the picture pool from the event loop; every one of them has run.
        QCoreApplication::processEvents();
        QVERIFY(picture_download_pool()->waitForDone(30000));
        QCoreApplication::processEvents();

        const Json received = m_shop.market().received();
        QCOMPARE(count_of(received["hostile_requests"], "picture"), browser_pictures);
        QCOMPARE(count_of(received["hostile_requests"], "beacon"), 0);
        QCOMPARE(watch.events(), 0);
        QVERIFY(view.cached_card_pixmap(QString::fromStdString("file://" + m_secret_file.toStdString())).isNull());
    }

    // A page of more than a thousand cards: the search reads up to its limit, in page order, and the
    // view shows them; nothing waits for the rest of the page.
    void a_page_of_more_than_a_thousand_cards()
    {
        set_hostile(QStringLiteral(R"({"extra_cards": %1})").arg(EXTRA_CARDS));
        const SearchPayload payload = search(QStringLiteral("Nike"));
        QVERIFY2(!payload.error, payload.error.value_or("").c_str());
        const std::vector<std::string> ids = ids_of(payload.items);
        QCOMPARE(ids.size(), std::size_t(SEARCH_LIMIT));
        QCOMPARE(ids.front(), std::string("3003"));
        QCOMPARE(ids.back(), "filler" + std::to_string(SEARCH_LIMIT - 4));

        SearchResultsView view;
        view.update_results(payload);
        QCOMPARE(view.card_count(), SEARCH_LIMIT);
        view.clear_results();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    }

    void detail_fetch_reads_the_sizes_in_its_own_tab_data() { add_hostile_rows(); }
    void detail_fetch_reads_the_sizes_in_its_own_tab()
    {
        QFETCH(QString, hostile);
        set_hostile(hostile);
        const Windows before = windows();

        const vorn::ProductDetailPayload payload = fetch_detail(QStringLiteral("3001"));

        QVERIFY2(!payload.error, qPrintable(payload.error.value_or(QString())));
        QVERIFY(payload.detail.storage_sale_available);
        QCOMPARE(payload.detail.sizes,
                 (QStringList{QStringLiteral("230"), QStringLiteral("240"), QStringLiteral("250")}));
        const Windows after = windows();
        QCOMPARE(after.current, before.current);
        QCOMPARE(after.all.size(), before.all.size() + static_cast<std::size_t>(site_tabs(hostile)));
    }

    void macro_completes_on_hostile_inventory_pages_data() { add_hostile_rows(); }
    void macro_completes_on_hostile_inventory_pages()
    {
        QFETCH(QString, hostile);
        log_in();
        queue().clear();
        m_shop.market().set_toasts("3002", {"현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요."});
        set_hostile(hostile);
        const Windows before = windows();
        const int confirmed_before = m_shop.market().received()["confirmed"].value("3002", 0);
        m_shop.controller().add_to_queue(queue_item("3002", "에어 포스 1"));

        QVERIFY(m_shop.controller().start_macro());
        QTRY_VERIFY_WITH_TIMEOUT(!macro().is_running(), 90000);
        QTRY_VERIFY(!m_shop.controller().is_macro_running());

        QCOMPARE(queue().items().at(0).status_text(), std::string(STATUS_COMPLETED));
        QCOMPARE(m_shop.market().received()["confirmed"].value("3002", 0), confirmed_before + 1);
        // The slot's tab was closed and the run came back to where it began; the site's windows stay.
        const Windows after = windows();
        QCOMPARE(after.current, before.current);
        QCOMPARE(after.all.size(), before.all.size() + static_cast<std::size_t>(site_tabs(hostile)));
        QCOMPARE(count_of(m_shop.market().received()["hostile_requests"], "beacon"), 0);
    }

    void memory_stays_bounded()
    {
        const long hwm = vorn::test::status_kib("VmHWM:");
        const long rss = vorn::test::status_kib("VmRSS:");
        qInfo("VmHWM %ld -> %ld kB (+%ld), VmRSS %ld -> %ld kB (+%ld), %lld ms so far", m_hwm_before_kb, hwm,
              hwm - m_hwm_before_kb, m_rss_before_kb, rss, rss - m_rss_before_kb,
              static_cast<long long>(m_clock.elapsed()));
        QVERIFY(hwm > 0 && m_hwm_before_kb > 0);
        QVERIFY2(hwm - m_hwm_before_kb < MEMORY_GROWTH_CAP_KB, qPrintable(QString::number(hwm - m_hwm_before_kb)));
    }
};

QTEST_MAIN(TestHostileSite)
#include "test_hostile_site.moc"
