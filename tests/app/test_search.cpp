/*
 * Follows a product search from the typed keyword to the payload that listeners receive. Before
 * every test, init() puts a fresh use case on top of a fake gateway, and the tests reach that use
 * case directly or through a SearchPlugin that was handed the same object. The gateway's recorded
 * keywords and limits therefore show what got past validation on either route. The plugin answers
 * through its search_result signal, so a test waits on a spy before it reads the payload.
 */
#include "app/search.h"
#include "app/search/search_plugin.h"
#include "browser/browser_manager.h"
#include "platform/config.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace vorn;

namespace
{
// Answers from a list, or fails with the given error; records what it was asked.
class FakeGateway final : public ProductSearchGateway
{
public:
    std::vector<ProductSummary> search(const std::string &keyword, int limit) override
    {
        // Recorded before the failure check, so a search that throws is still listed among the
        // requests.
        keywords.push_back(keyword);
        limits.push_back(limit);
        if (!failure.empty())
            throw std::runtime_error(failure);
        return answer;
    }

    std::vector<ProductSummary> answer;
    // Empty means success. Other text becomes the what() of the thrown error and wins over the
    // answer, even when both are set.
    std::string failure;
    std::vector<std::string> keywords;
    std::vector<int> limits;
};

// Passed to BrowserManager as its session starter: a call throws instead of bringing up a browser.
std::shared_ptr<webdriver::Session> no_browser(const std::vector<std::string> &, std::stop_token)
{
    throw std::runtime_error("no browser in this test");
}
} // namespace

class TestSearch final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so the recorded keywords
    // start empty; the exact counts below rely on that.
    void init()
    {
        m_gateway = std::make_shared<FakeGateway>();
        m_use_case = std::make_shared<SearchProductsUseCase>(m_gateway);
    }

    void the_use_case_trims_and_refuses_blank_keywords()
    {
        m_gateway->answer = {ProductSummary{"1", "덩크", "1,000원", std::nullopt, std::nullopt}};
        const auto results = m_use_case->execute("  나이키 덩크\t", 3);
        QCOMPARE(results.keyword, std::string("나이키 덩크"));
        QCOMPARE(results.items, m_gateway->answer);
        // The two leading blanks and the trailing tab are gone, while the blank between the words
        // stays.
        QCOMPARE(m_gateway->keywords, std::vector<std::string>{"나이키 덩크"});
        QCOMPARE(m_gateway->limits, std::vector<int>{3});

        try
        {
            m_use_case->execute(" \n ");
            QFAIL("a blank keyword was accepted");
        }
        catch (const std::invalid_argument &error)
        {
            QCOMPARE(std::string(error.what()), std::string("검색어를 입력하세요."));
        }
        // Still the one entry of the first call: the blank keyword was refused before the gateway
        // was asked.
        QCOMPARE(m_gateway->keywords.size(), size_t(1));
    }

    void unicode_white_space_is_trimmed_like_blanks_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("trimmed"); // empty: refused as a blank keyword

        const QString ideographic(QChar(0x3000));
        QTest::newRow("full-width blanks around")
            << ideographic + QStringLiteral("나이키") + ideographic + ideographic << QStringLiteral("나이키");
        QTest::newRow("full-width blank inside stays")
            << ideographic + QStringLiteral("나이키") + ideographic + QStringLiteral("덩크") + ideographic
            << QStringLiteral("나이키") + ideographic + QStringLiteral("덩크");
        QTest::newRow("only full-width blanks") << ideographic + ideographic << QString();
        QTest::newRow("full-width and ASCII blanks mixed")
            << QStringLiteral(" ") + ideographic + QStringLiteral("\t") << QString();
        QTest::newRow("no-break space") << QStringLiteral("\u00a0dunk\u00a0") << QStringLiteral("dunk");
        QTest::newRow("em space and line separator") << QStringLiteral("\u2003dunk\u2028") << QStringLiteral("dunk");
        // U+0085 is two bytes in UTF-8 (C2 85), so a trim that compares single ASCII characters
        // would leave it in place.
        QTest::newRow("next line") << QStringLiteral("\u0085") << QString();
    }

    void unicode_white_space_is_trimmed_like_blanks()
    {
        QFETCH(QString, keyword);
        QFETCH(QString, trimmed);

        IniConfig config;
        BrowserManager browser(config, no_browser);
        SearchPlugin plugin(QStringLiteral("search"), browser, config, nullptr, m_use_case);
        QSignalSpy spy(&plugin, &SearchPlugin::search_result);
        plugin.search(keyword);
        // Runs the event loop while it waits, so a result delivered after search() has returned is
        // still caught.
        QTRY_COMPARE(spy.count(), 1);
        const SearchPayload payload = spy.at(0).at(0).value<SearchPayload>();

        if (trimmed.isEmpty())
        {
            // The plugin reports a blank keyword in its own words, which differ slightly from the
            // text of the use case's exception.
            QCOMPARE(payload, SearchPayload::failed("검색어를 입력해주세요."));
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_use_case->execute(keyword.toStdString()));
            QVERIFY(m_gateway->keywords.empty());
            return;
        }
        QCOMPARE(QString::fromStdString(payload.keyword), trimmed);
        QCOMPARE(QString::fromStdString(m_use_case->execute(keyword.toStdString()).keyword), trimmed);
        // Two equal entries: one from the plugin's search, one from the direct call just above.
        QCOMPARE(m_gateway->keywords, std::vector<std::string>(2, trimmed.toStdString()));
    }

    void the_plugin_reports_success_and_failure()
    {
        IniConfig config;
        // A value other than the default of 100, so finding 7 in the gateway's record proves that
        // the setting travels all the way down.
        config.read_string(QStringLiteral("[Search]\nlimit = 7\n"));
        BrowserManager browser(config, no_browser);
        SearchPlugin plugin(QStringLiteral("search"), browser, config, nullptr, m_use_case);
        QCOMPARE(plugin.limit(), 7);
        QSignalSpy spy(&plugin, &SearchPlugin::search_result);

        m_gateway->answer = {ProductSummary{"1", "Dunk", "1,000원", "https://img/1.png", "Nike"},
                             ProductSummary{"2", "Nike", "가격 정보 없음", std::nullopt, std::nullopt}};
        plugin.search(QStringLiteral(" dunk "));
        QTRY_COMPARE(spy.count(), 1);
        const SearchPayload found = spy.at(0).at(0).value<SearchPayload>();
        QCOMPARE(found.keyword, std::string("dunk"));
        QVERIFY(found.items == m_gateway->answer);
        QCOMPARE(found.selected_index, 0);
        QCOMPARE(found.has_more, false);
        QCOMPARE(found.total, std::size_t(2));
        QVERIFY(!found.error);
        QCOMPARE(m_gateway->limits, std::vector<int>{7});

        // The answer list is still set from before; the fake looks at the failure text first.
        m_gateway->failure = "stale element reference";
        plugin.search(QStringLiteral("dunk"));
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).value<SearchPayload>(),
                 SearchPayload::failed("검색 중 오류가 발생했습니다: stale element reference"));
    }

    void the_plugin_limit_defaults_to_100()
    {
        IniConfig config;
        BrowserManager browser(config, no_browser);
        SearchPlugin plugin(QStringLiteral("search"), browser, config, nullptr, m_use_case);
        QCOMPARE(plugin.limit(), 100);
    }

private:
    std::shared_ptr<FakeGateway> m_gateway;
    std::shared_ptr<SearchProductsUseCase> m_use_case;
};

QTEST_GUILESS_MAIN(TestSearch)
#include "test_search.moc"
