// The local marketplace keeps the shop's page contract: the selectors, texts and URL shapes that
// login, search, product detail and the storage-sale macro rely on. Checked in real headless
// Chromium through chromedriver, and over plain HTTP for what needs no browser.

#include "browser/chromedriver_service.h"
#include "site/page_helpers.h"
#include "site/site.h"
#include "support/marketplace_fixture.h"

#include <QByteArray>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using namespace vorn;
using webdriver::By;

namespace
{
const std::string EMAIL = "seller@example.com";
const std::string PASSWORD = "correct-horse-42";

// Refusal toasts, one for each wait the macro chooses by the toast's words.
const std::string TOAST_CATEGORY = "현재 해당 카테고리의 보관 신청이 많아 잠시 후 다시 시도해주세요.";
const std::string TOAST_EXCEEDED = "신청 가능 수량을 초과하였습니다. 잠시 후 다시 시도해주세요.";
const std::string TOAST_NETWORK = "인터넷 연결이 불안정합니다. 잠시 후 다시 시도해주세요.";

Json test_catalogue()
{
    return Json::array({
        {{"id", "1001"},
         {"brand", "Nike"},
         {"name", "나이키 덩크 로우 블랙"},
         {"price", "129,000원"},
         {"sizes", {"230", "240", "250"}},
         {"released", "2025-10-01"}},
        {{"id", "1002"},
         {"brand", "Nike"},
         {"name", "나이키 덩크 하이 화이트"},
         {"price", "149,000원"},
         {"sizes", {"260", "270"}},
         {"storage_sale", false},
         {"released", "2025-12-01"}},
        {{"id", "1003"},
         {"brand", "Nike"},
         {"name", "나이키 덩크 로우 품절"},
         {"price", "99,000원"},
         {"sizes", {"250"}},
         {"sold_out", true},
         {"released", "2025-12-09"}},
        {{"id", "2001"},
         {"brand", "Jordan"},
         {"name", "조던 1 하이 시카고"},
         {"price", "329,000원"},
         {"sizes", {"270"}},
         {"brand_delivery", true}},
        {{"id", "3001"},
         {"brand", "Adidas"},
         {"name", "아디다스 삼바 OG"},
         {"price", "159,000원"},
         {"sizes", {"230", "240", "250"}},
         {"warning", "examples"}},
        {{"id", "3002"},
         {"brand", "Adidas"},
         {"name", "아디다스 가젤"},
         {"price", "139,000원"},
         {"sizes", {"240"}},
         {"warning", "plain"}},
    });
}

QByteArray base64url_json_member(const std::string &token, const char *member)
{
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return {};
    const auto payload = QByteArray::fromBase64(QByteArray::fromStdString(token.substr(first + 1, second - first - 1)),
                                                QByteArray::Base64UrlEncoding);
    const auto json = Json::parse(payload.toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains(member) || !json[member].is_string())
        return {};
    return QByteArray::fromStdString(json[member].get<std::string>());
}
} // namespace

class TestMarketplace final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // Plain HTTP
    void control_rejects_malformed_requests_data();
    void control_rejects_malformed_requests();
    void unknown_paths_answer_404();
    void failure_switch_answers_the_status_for_its_prefix_only();
    void logged_in_pages_need_a_session_and_a_dropped_login_ends_it();
    void demo_shop_is_loaded_unless_started_empty();

    // Browser
    void login_form_renders_only_after_the_delay();
    void never_render_leaves_the_root_empty();
    void login_sets_session_cookie_tokens_and_public_config();
    void wrong_credentials_show_the_error_element_data();
    void wrong_credentials_show_the_error_element();
    void search_records_the_raw_query_and_lists_cards_newest_first();
    void product_page_offers_sizes_and_storage_request_data();
    void product_page_offers_sizes_and_storage_request();
    void brand_delivery_is_in_the_page_before_it_renders();
    void inventory_flow_runs_from_quantities_to_completion();
    void dropped_login_sends_the_next_page_to_login();

private:
    std::string script_text(const std::string &script, const Json &args = Json::array());
    void open(const std::string &path);
    void log_in_through_the_form(const std::string &email, const std::string &password);
    void set_quantity(const std::string &size, int quantity);
    void press_continue();

    test::MarketplaceFixture m_market;
    std::shared_ptr<webdriver::Session> m_browser;
};

void TestMarketplace::initTestCase()
{
    QVERIFY2(m_market.start(), qPrintable(m_market.error()));
    webdriver::ChromeLaunchOptions options;
    options.chrome_binary = QStringLiteral("/usr/bin/chromium");
    options.chromedriver_path = QStringLiteral("/usr/bin/chromedriver");
    options.arguments = {"--headless=new",
                         "--no-sandbox",
                         "--disable-gpu",
                         "--disable-dev-shm-usage",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--no-first-run",
                         "--disable-sync",
                         "--window-size=1280,1000"};
    m_browser = webdriver::launch_chrome(options);
    QVERIFY(m_browser);
}

void TestMarketplace::init()
{
    m_market.reset();
    m_market.set_catalogue(test_catalogue());
    m_market.set_accounts({{EMAIL, PASSWORD}});
    m_market.set_render_delay(150);
    m_market.set_toast_duration(700);
    if (m_browser)
    {
        // Each case starts logged out, on a page of the shop so its cookies can be removed.
        m_browser->navigate(m_market.url("/_assets/site.css"));
        m_browser->delete_all_cookies();
        m_browser->execute_script("localStorage.clear(); sessionStorage.clear();");
    }
}

void TestMarketplace::cleanupTestCase()
{
    if (m_browser)
        m_browser->quit();
    m_market.stop();
}

std::string TestMarketplace::script_text(const std::string &script, const Json &args)
{
    const Json value = m_browser->execute_script(script, args);
    return value.is_string() ? value.get<std::string>() : value.dump();
}

void TestMarketplace::open(const std::string &path)
{
    m_browser->navigate(m_market.url(path));
    page::wait_for_csr_ready(*m_browser, 10.0);
}

void TestMarketplace::log_in_through_the_form(const std::string &email, const std::string &password)
{
    open("/login");
    page::wait_for_element(*m_browser, By::css, "input[type='email']").send_keys(email);
    page::wait_for_element(*m_browser, By::css, "input[type='password']").send_keys(password);
    const auto button = page::wait_for_element_clickable(*m_browser, By::css, "div.login-btn-box button");
    QVERIFY(button);
    QVERIFY(page::safe_click(*button));
}

// The way the macro fills a row: one script per row setting the value and firing input and change.
void TestMarketplace::set_quantity(const std::string &size, int quantity)
{
    bool found = false;
    for (const auto &row : page::wait_for_elements(*m_browser, By::css, "div.inventory_size_item"))
    {
        if (row.find_element(By::css, "div.size").text() != size)
            continue;
        const auto input = row.find_element(By::css, "input.counter_quantity_input");
        m_browser->execute_script("arguments[0].value = String(arguments[1]);"
                                  "arguments[0].dispatchEvent(new Event('input', {bubbles: true}));"
                                  "arguments[0].dispatchEvent(new Event('change', {bubbles: true}));",
                                  Json::array({input.to_json(), quantity}));
        found = true;
    }
    QVERIFY2(found, size.c_str());
}

// Presses continue and gets past the warning layer the way the macro does.
void TestMarketplace::press_continue()
{
    QVERIFY(page::safe_click(page::wait_for_element(*m_browser, By::css, "div.complete_btn_box", 3)));
    if (!page::wait_for_element_if_visible(*m_browser, By::css, "div.layer-product-warning", 1))
        return;
    if (page::wait_for_element_if_visible(*m_browser, By::css, "div.examples", 1))
    {
        for (const auto &box : page::wait_for_elements(*m_browser, By::css, "div.example_box div.checkbox_item", 1))
            QVERIFY(page::safe_click(box));
        const auto confirm = page::wait_for_element_clickable(
            *m_browser, By::css, "div.layer-product-warning div.bottom-button-container button", 2);
        QVERIFY(confirm);
        QVERIFY(page::safe_click(*confirm));
    }
    else
    {
        const auto confirm = page::wait_for_element_clickable(
            *m_browser, By::css, "div.layer-product-warning div.layer_bottom div.button_box button", 2);
        QVERIFY(confirm);
        QVERIFY(page::safe_click(*confirm));
    }
}

void TestMarketplace::control_rejects_malformed_requests_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not JSON") << QStringLiteral("timing") << QByteArray("{render_delay_ms: 5");
    QTest::newRow("not an object") << QStringLiteral("timing") << QByteArray("[1, 2]");
    QTest::newRow("negative delay") << QStringLiteral("timing") << QByteArray(R"({"render_delay_ms": -1})");
    QTest::newRow("product without id") << QStringLiteral("catalogue")
                                        << QByteArray(R"({"products": [{"name": "x"}]})");
    QTest::newRow("product id with a slash")
        << QStringLiteral("catalogue") << QByteArray(R"({"products": [{"id": "1/2"}]})");
    QTest::newRow("unknown warning kind")
        << QStringLiteral("catalogue") << QByteArray(R"({"products": [{"id": "1", "warning": "loud"}]})");
    QTest::newRow("account without password")
        << QStringLiteral("accounts") << QByteArray(R"({"accounts": [{"email": "a@b.c"}]})");
    QTest::newRow("prefix not a path") << QStringLiteral("never_render") << QByteArray(R"({"prefix": "login"})");
    QTest::newRow("failing the control itself") << QStringLiteral("fail") << QByteArray(R"({"prefix": "/__control"})");
    QTest::newRow("toasts not texts") << QStringLiteral("toasts")
                                      << QByteArray(R"({"product_id": "1", "toasts": [1]})");
}

void TestMarketplace::control_rejects_malformed_requests()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    const auto before = m_market.settings();
    const auto reply = m_market.post("/__control/" + path.toStdString(), body.toStdString());
    QCOMPARE(reply.status, 400L);
    QVERIFY(reply.json().contains("error"));
    // A refused request changes nothing.
    QCOMPARE(QString::fromStdString(m_market.settings().dump()), QString::fromStdString(before.dump()));
}

void TestMarketplace::unknown_paths_answer_404()
{
    QCOMPARE(m_market.get("/no/such/page").status, 404L);
    QCOMPARE(m_market.get("/products/9999").status, 404L);
    QCOMPARE(m_market.get("/__control/nothing").status, 404L);
}

void TestMarketplace::failure_switch_answers_the_status_for_its_prefix_only()
{
    m_market.set_failure("/search", 503);
    QCOMPARE(m_market.get("/search?keyword=a&tab=products&sort=recency&stockout_invisible=true").status, 503L);
    QCOMPARE(m_market.get("/products/1001").status, 200L);
    QCOMPARE(m_market.get("/__control/received").status, 200L);
    m_market.clear_failure("/search");
    QCOMPARE(m_market.get("/search?keyword=a").status, 200L);
}

void TestMarketplace::logged_in_pages_need_a_session_and_a_dropped_login_ends_it()
{
    const auto anonymous = m_market.get("/inventory/1001");
    QCOMPARE(anonymous.status, 302L);
    QVERIFY(anonymous.header("location").ends_with("/login"));

    const auto login = m_market.post("/api/auth/login", Json{{"email", EMAIL}, {"password", PASSWORD}}.dump());
    QCOMPARE(login.status, 200L);
    const auto set_cookie = login.header("set-cookie");
    const auto cookie = set_cookie.substr(0, set_cookie.find(';'));
    QVERIFY(cookie.starts_with("_kream_session="));
    QCOMPARE(m_market.get("/inventory/1001", cookie).status, 200L);

    m_market.drop_login();
    const auto dropped = m_market.get("/inventory/1001", cookie);
    QCOMPARE(dropped.status, 302L);
    QVERIFY(dropped.header("location").ends_with("/login"));
    QVERIFY(dropped.header("set-cookie").find("Max-Age=0") != std::string::npos);

    // The attempt is counted with its e-mail; the password is in nothing the shop reports.
    const auto received = m_market.received();
    QCOMPARE(test::MarketplaceFixture::count_in(received, "login_count"), 1);
    QCOMPARE(received["logins"][0]["email"].get<std::string>(), EMAIL);
    QVERIFY(received.dump().find(PASSWORD) == std::string::npos);
    QVERIFY(m_market.settings().dump().find(PASSWORD) == std::string::npos);
}

void TestMarketplace::demo_shop_is_loaded_unless_started_empty()
{
    QVERIFY(m_market.settings()["products"].size() == test_catalogue().size());

    test::MarketplaceFixture demo;
    QVERIFY2(demo.start(true), qPrintable(demo.error()));
    demo.set_catalogue(Json::array());
    demo.reset();
    const auto settings = demo.settings();
    QVERIFY(!settings["products"].empty());
    QVERIFY(!settings["accounts"].empty());
    bool with_storage_sale = false;
    bool without_storage_sale = false;
    bool brand_delivery = false;
    for (const auto &product : settings["products"])
    {
        with_storage_sale |= product["storage_sale"].get<bool>();
        without_storage_sale |= !product["storage_sale"].get<bool>();
        brand_delivery |= product["brand_delivery"].get<bool>();
    }
    QVERIFY(with_storage_sale && without_storage_sale && brand_delivery);
    const auto page = demo.get("/products/" + settings["products"][0]["id"].get<std::string>());
    QCOMPARE(page.status, 200L);
    QVERIFY(page.body.find("<div id=\"__next\"></div>") != std::string::npos);
    demo.stop();
    QVERIFY(!demo.is_running());
}

void TestMarketplace::login_form_renders_only_after_the_delay()
{
    m_market.set_render_delay("/login", 1500);
    m_browser->navigate(m_market.url("/login"));
    QCOMPARE(script_text("return document.querySelector('#__next').childNodes.length;"), std::string("0"));
    page::wait_for_csr_ready(*m_browser, 10.0);
    const auto button = page::wait_for_element(*m_browser, By::css, "div.login-btn-box button", 1);
    QCOMPARE(button.text(), std::string("로그인"));
    page::wait_for_element(*m_browser, By::css, "input[type='email']", 1);
    page::wait_for_element(*m_browser, By::css, "input[type='password']", 1);
}

void TestMarketplace::never_render_leaves_the_root_empty()
{
    m_market.set_never_render("/login", true);
    m_browser->navigate(m_market.url("/login"));
    QVERIFY_THROWS_EXCEPTION(page::WaitTimeoutError, page::wait_for_csr_ready(*m_browser, 1.5));
    m_market.set_never_render("/login", false);
    open("/login");
}

void TestMarketplace::login_sets_session_cookie_tokens_and_public_config()
{
    log_in_through_the_form(EMAIL, PASSWORD);
    QTRY_COMPARE_WITH_TIMEOUT(m_browser->current_url(), m_market.url("/"), 10000);

    bool has_session_cookie = false;
    for (const auto &cookie : m_browser->get_cookies())
        has_session_cookie |= cookie.name == "_kream_session" && !cookie.value.empty();
    QVERIFY(has_session_cookie);

    const auto access = script_text("return localStorage.getItem('accessToken');");
    const auto refresh = script_text("return localStorage.getItem('refreshToken');");
    QVERIFY2(access.starts_with("Bearer ey"), access.c_str());
    QCOMPARE(base64url_json_member(access.substr(7), "type"), QByteArray("access"));
    QVERIFY2(refresh.starts_with("ey"), refresh.c_str());
    QCOMPARE(base64url_json_member(refresh, "type"), QByteArray("refresh"));

    const Json config = m_browser->execute_script(
        "return (window.__NUXT__ && window.__NUXT__.config && window.__NUXT__.config.public) || null;");
    QVERIFY(config.is_object());
    QCOMPARE(config["webBaseUrl"].get<std::string>(), m_market.origin());

    // Logged-in signs of the header.
    page::wait_for_element(*m_browser, By::css, "a[href*='/logout']", 3);
    const auto received = m_market.received();
    QCOMPARE(test::MarketplaceFixture::count_in(received, "login_count"), 1);
    QCOMPARE(received["logins"][0]["accepted"].get<bool>(), true);

    // Logging out lands exactly on home and forgets cookie and tokens.
    m_browser->navigate(m_market.url("/logout"));
    QCOMPARE(m_browser->current_url(), m_market.url("/"));
    for (const auto &cookie : m_browser->get_cookies())
        QVERIFY(cookie.name != "_kream_session");
    QCOMPARE(script_text("return localStorage.getItem('accessToken');"), std::string("null"));
}

void TestMarketplace::wrong_credentials_show_the_error_element_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << QString::fromStdString(EMAIL) << QStringLiteral("wrong-password");
    QTest::newRow("unknown account") << QStringLiteral("nobody@example.com") << QString::fromStdString(PASSWORD);
}

void TestMarketplace::wrong_credentials_show_the_error_element()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    log_in_through_the_form(email.toStdString(), password.toStdString());
    const auto error = page::wait_for_element_if_visible(*m_browser, By::css, ".error_message", 5);
    QVERIFY(error);
    QCOMPARE(error->text(), std::string("이메일 또는 비밀번호를 확인해주세요."));
    QVERIFY(m_browser->current_url().find("/login") != std::string::npos);
    for (const auto &cookie : m_browser->get_cookies())
        QVERIFY(cookie.name != "_kream_session");
    const auto received = m_market.received();
    QCOMPARE(test::MarketplaceFixture::count_in(received, "login_count"), 1);
    QCOMPARE(received["logins"][0]["email"].get<std::string>(), email.toStdString());
    QCOMPARE(received["logins"][0]["accepted"].get<bool>(), false);
}

void TestMarketplace::search_records_the_raw_query_and_lists_cards_newest_first()
{
    const std::string keyword = "나이키 덩크";
    const std::string url = site::search_url(keyword, m_market.origin());
    m_browser->navigate(url);
    const auto cards = page::wait_for_elements(*m_browser, By::css, R"(a[data-sdui-id^="product_card/"])", 10);

    // Newest first, the sold-out one hidden.
    QCOMPARE(cards.size(), std::size_t{2});
    QCOMPARE(cards[0].attribute("data-sdui-id").value_or(""), std::string("product_card/1002"));
    QCOMPARE(cards[1].attribute("data-sdui-id").value_or(""), std::string("product_card/1001"));
    const auto &card = cards[1];
    QCOMPARE(card.find_element(By::css, "[data-sdui-id*='product_brand_name'] p").text(), std::string("Nike"));
    QCOMPARE(card.find_element(By::css, "div.text_body:not([data-sdui-id*='product_brand_name']) p.display_paragraph")
                 .text(),
             std::string("나이키 덩크 로우 블랙"));
    QCOMPARE(card.find_element(By::css, ".price-info-container").text(), std::string("129,000원"));
    QCOMPARE(card.attribute("href").value_or(""), std::string("/products/1001"));

    // The picture is served by the shop itself.
    const auto picture = card.find_element(By::css, "img.full_width").attribute("src").value_or("");
    QVERIFY2(picture.starts_with(m_market.origin() + "/"), picture.c_str());
    const auto image = m_market.get(picture.substr(m_market.origin().size()));
    QCOMPARE(image.status, 200L);
    QVERIFY(image.body.starts_with("\x89PNG"));

    const auto searches = m_market.received()["searches"];
    QCOMPARE(searches.size(), std::size_t{1});
    QCOMPARE(searches[0]["raw_query"].get<std::string>(), url.substr(url.find('?') + 1));
    QCOMPARE(searches[0]["keyword"].get<std::string>(), keyword);
}

void TestMarketplace::product_page_offers_sizes_and_storage_request_data()
{
    QTest::addColumn<QString>("product_id");
    QTest::addColumn<QStringList>("sizes");
    QTest::addColumn<bool>("storage_request");
    QTest::newRow("storage sale") << QStringLiteral("1001")
                                  << QStringList{QStringLiteral("230"), QStringLiteral("240"), QStringLiteral("250")}
                                  << true;
    QTest::newRow("no storage sale") << QStringLiteral("1002")
                                     << QStringList{QStringLiteral("260"), QStringLiteral("270")} << false;
}

void TestMarketplace::product_page_offers_sizes_and_storage_request()
{
    QFETCH(QString, product_id);
    QFETCH(QStringList, sizes);
    QFETCH(bool, storage_request);
    m_market.set_panel_delay(300);
    open("/products/" + product_id.toStdString());
    QVERIFY(script_text("return document.body.innerHTML;").find("브랜드배송") == std::string::npos);

    const auto sell = page::wait_for_element_clickable(
        *m_browser, By::css, ".layout-list-horizontal-not-equal button.button_medium:first-of-type", 5);
    QVERIFY(sell);
    QCOMPARE(sell->find_element(By::css, "p.text-lookup").text(), std::string("판매"));
    QVERIFY(page::safe_click(*sell));

    page::wait_for_csr_ready(*m_browser, 5.0,
                             "return document.readyState === 'complete' && "
                             "!!document.querySelector('.layer-detail-size-select-content') && "
                             "document.querySelectorAll('.layer-detail-size-select-content .select_option_picker')"
                             ".length > 0;");
    const auto options = m_browser->find_elements(By::css, ".layer-detail-size-select-content .select_option_picker");
    QStringList labels;
    for (const auto &option : options)
        labels << QString::fromStdString(option.find_element(By::css, "div.size").text());
    QCOMPARE(labels, sizes);

    QVERIFY(page::safe_click(options.front()));
    page::wait_for_csr_ready(*m_browser, 5.0,
                             "var c = document.querySelector('.bottom-sheet__container');"
                             "var s = c && c.querySelector('.bottom-sheet__content');"
                             "return document.readyState === 'complete' && !!s && !!s.querySelector('button');");
    bool found = false;
    for (const auto &button :
         m_browser->find_elements(By::css, ".bottom-sheet__container .bottom-sheet__content button"))
    {
        for (const auto &paragraph : button.find_elements(By::css, "p"))
            found |= paragraph.text() == "보관신청";
    }
    QCOMPARE(found, storage_request);
}

void TestMarketplace::brand_delivery_is_in_the_page_before_it_renders()
{
    m_market.set_never_render("/products", true);
    m_browser->navigate(m_market.url("/products/2001"));
    QVERIFY(script_text("return document.body.innerHTML;").find("브랜드배송") != std::string::npos);
    m_market.set_never_render("/products", false);
    open("/products/2001");
    QCOMPARE(page::wait_for_element(*m_browser, By::css, ".badge", 1).text(), std::string("브랜드배송"));
}

void TestMarketplace::inventory_flow_runs_from_quantities_to_completion()
{
    m_market.set_toasts("3001", {TOAST_CATEGORY, TOAST_EXCEEDED, TOAST_NETWORK});
    log_in_through_the_form(EMAIL, PASSWORD);
    QTRY_COMPARE_WITH_TIMEOUT(m_browser->current_url(), m_market.url("/"), 10000);
    open("/inventory/3001");

    QStringList rows;
    for (const auto &row : page::wait_for_elements(*m_browser, By::css, "div.inventory_size_item", 3))
        rows << QString::fromStdString(row.find_element(By::css, "div.size").text());
    QCOMPARE(rows, (QStringList{QStringLiteral("230"), QStringLiteral("240"), QStringLiteral("250")}));
    set_quantity("240", 2);
    set_quantity("250", 1);

    // Each press before the payment area meets the next refusal of the script.
    for (const auto &expected : {TOAST_CATEGORY, TOAST_EXCEEDED, TOAST_NETWORK})
    {
        press_continue();
        const auto toast = page::wait_for_element_if_visible(*m_browser, By::css, "div#toast.toast.show", 3);
        QVERIFY(toast);
        QCOMPARE(toast->text(), expected);
        QTRY_VERIFY_WITH_TIMEOUT(m_browser->find_elements(By::css, "div#toast.toast.show").empty(), 5000);
    }
    press_continue();
    QVERIFY(page::wait_for_element_if_visible(*m_browser, By::css, "div.order-agreements-button", 3));
    QVERIFY(m_browser->find_element(By::tag_name, "body").text().find("완료") == std::string::npos);

    QVERIFY(page::safe_click(page::wait_for_element(*m_browser, By::css, "div.order-agreements-button button", 3)));
    QVERIFY(page::wait_for_element_if_visible(*m_browser, By::css, "div.layer-order-continue-agreements", 3));
    for (const auto &box : page::wait_for_elements(
             *m_browser, By::css, "div.layer-order-continue-agreements div.title-description-checkbox", 1))
        QVERIFY(page::safe_click(box));
    const auto pay = page::wait_for_element_clickable(*m_browser, By::css, "div.bottom-button", 3);
    QVERIFY(pay);
    QVERIFY(page::safe_click(*pay));
    QTRY_VERIFY_WITH_TIMEOUT(m_browser->find_element(By::tag_name, "body").text().find("완료") != std::string::npos,
                             5000);

    const auto received = m_market.received();
    QCOMPARE(QString::fromStdString(received["quantities"]["3001"].dump()),
             QStringLiteral(R"({"230":0,"240":2,"250":1})"));
    QCOMPARE(test::MarketplaceFixture::count_in(received, "continue_presses", "3001"), 4);
    QCOMPARE(test::MarketplaceFixture::count_in(received, "confirmed", "3001"), 1);
    QCOMPARE(received["confirmations"].size(), std::size_t{1});
}

void TestMarketplace::dropped_login_sends_the_next_page_to_login()
{
    log_in_through_the_form(EMAIL, PASSWORD);
    QTRY_COMPARE_WITH_TIMEOUT(m_browser->current_url(), m_market.url("/"), 10000);
    open("/inventory/3002");

    m_market.drop_login();
    open("/inventory/3002");
    QCOMPARE(m_browser->current_url(), m_market.url("/login"));
    for (const auto &cookie : m_browser->get_cookies())
        QVERIFY(cookie.name != "_kream_session");
    QCOMPARE(script_text("return localStorage.getItem('accessToken');"), std::string("null"));
    page::wait_for_element(*m_browser, By::css, "div.login-btn-box", 1);
}

QTEST_GUILESS_MAIN(TestMarketplace)
#include "test_marketplace.moc"
