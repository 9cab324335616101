/*
 * Registers on an httplib server the pages, assets and JSON calls of a small shop. A page handler
 * works out the visitor from the session cookie, gathers the page's data as JSON and hands both to
 * send_page, which fills in origin, login state and render settings before rendering the shell.
 * The POST handlers check the request body or session first, pass the work to MarketState and turn
 * its outcome into a status and a JSON reply for the page script. Apart from the script,
 * stylesheet and product pictures, the handlers share one MarketState by reference, so it has to
 * outlive the server's use of them.
 */
#include "site_routes.h"

#include "hostile.h"
#include "page_shell.h"
#include "png_image.h"
#include "site_script.h"

#include <httplib.h>

#include <chrono>
#include <regex>
#include <thread>

namespace market
{
namespace
{
constexpr const char HTML[] = "text/html; charset=utf-8";
constexpr const char JSON_TYPE[] = "application/json; charset=utf-8";

// Walks the Cookie header pair by pair and returns the value of the first pair with this name. For
// "a=1; _kream_session=xyz" the first pass sees "a=1" and moves to position 4, the second drops
// the leading space and returns "xyz". A missing cookie and one with an empty value both give an
// empty string.
std::string cookie_value(const httplib::Request &req, const std::string &name)
{
    const auto header = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < header.size())
    {
        auto end = header.find(';', pos);
        // The last pair has no semicolon after it. Taking the header's end instead makes the step
        // below land one past it, which ends the loop.
        if (end == std::string::npos)
            end = header.size();
        auto pair = header.substr(pos, end - pos);
        const auto first = pair.find_first_not_of(' ');
        // A pair of nothing but spaces has no first character to cut from, and substr with npos
        // would throw, so it becomes an empty string and is passed over.
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        const auto eq = pair.find('=');
        // Only the first '=' separates name from value, so a value that itself contains '=' comes
        // back whole.
        if (eq != std::string::npos && pair.substr(0, eq) == name)
            return pair.substr(eq + 1);
        pos = end + 1;
    }
    return {};
}

// Who is asking: the e-mail of a valid session, and whether the browser still holds a cookie of
// an ended one (which we then tell it to forget, as a shop does after a forced logout).
struct Visitor
{
    // Set only when the state knows the session; handlers test this field to decide whether
    // someone is logged in.
    std::optional<std::string> email;
    bool stale_cookie = false;
};

Visitor visitor_of(const httplib::Request &req, const MarketState &state)
{
    const auto token = cookie_value(req, SESSION_COOKIE);
    Visitor visitor;
    visitor.email = state.session_email(token);
    // A browser that sent no token has nothing to forget, so only a non-empty token without a
    // session counts as stale.
    visitor.stale_cookie = !token.empty() && !visitor.email;
    return visitor;
}

void expire_session_cookie(httplib::Response &res)
{
    // Max-Age=0 makes the browser drop the cookie at once. Name and Path have to match those set
    // at login, since a browser treats a cookie with another path as a different one and would
    // keep the old one.
    res.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
}

std::string origin_of(const httplib::Request &req)
{
    auto host = req.get_header_value("Host");
    if (host.empty())
        host = "127.0.0.1";
    return "http://" + host;
}

std::string absolute(const std::string &origin, const std::string &address)
{
    return !address.empty() && address.front() == '/' ? origin + address : address;
}

std::string image_url(const std::string &origin, const Product &product)
{
    // A product without a picture address of its own falls back to the generated picture route
    // below, whose pattern takes only letters, digits, '_', '.' and '-' in the id.
    return product.image.empty() ? origin + "/images/products/" + product.id + ".png" : absolute(origin, product.image);
}

Json card_json(const std::string &origin, const Product &product)
{
    // The common base of page data: the home and search pages list these objects, and the product
    // and inventory pages add their own keys to one. The keys are the ones the page script reads,
    // so a rename has to be made there too.
    return Json{{"id", product.id},
                {"brand", product.brand},
                {"name", product.name},
                {"price", product.price},
                {"image_url", image_url(origin, product)}};
}

// The common way out for the HTML pages. The shell is taken by value because the handlers fill in
// only kind, title and data; the origin, login state, render flag and delay they pass are
// placeholders overwritten here from the request, the visitor and the state.
void send_page(const httplib::Request &req, httplib::Response &res, const MarketState &state, PageSpec shell,
               const Visitor &visitor)
{
    shell.origin = origin_of(req);
    shell.logged_in = visitor.email.has_value();
    // When this is false the script still loads but never draws, so the page's application root
    // stays empty.
    shell.render = !state.never_renders(req.path);
    shell.delay_ms = state.render_delay_for(req.path);
    if (visitor.stale_cookie)
        expire_session_cookie(res);
    // The page depends on the login and on state that changes between requests, so a stored copy
    // could show an outdated one.
    res.set_header("Cache-Control", "no-store");
    // Only the pages VORN works on turn hostile; the login and home pages stay usable.
    const bool worked_on = shell.kind == "search" || shell.kind == "product" || shell.kind == "inventory";
    res.set_content(render_page(shell, worked_on ? hostile_markup(state.hostile()) : std::string()), HTML);
}

void send_json(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // The output is compact and keeps Korean text unescaped. The replace handler swaps invalid
    // UTF-8 for the replacement character; with the default handler dump would throw on it.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), JSON_TYPE);
}

// A page of the logged-in area: without a valid session the browser is sent to the login page.
bool require_login(httplib::Response &res, const Visitor &visitor)
{
    // On false the response is already a finished redirect, so the caller has to return at once.
    // On true the caller may dereference visitor.email.
    if (visitor.email)
        return true;
    // The redirect bypasses send_page, so the stale cookie has to be expired here as well.
    if (visitor.stale_cookie)
        expire_session_cookie(res);
    res.set_redirect("/login");
    return false;
}

// The quantities as the form sent them, in page order: {"230": 0, "240": 2, ...}.
std::optional<Json> quantities_from(const Json &body)
{
    // Text that failed to parse arrives as a discarded value, which is not an object, so it ends
    // here too. The contains check has to precede the lookup, because operator[] on a const object
    // needs the key to exist.
    if (!body.is_object() || !body.contains("quantities") || !body["quantities"].is_array())
        return std::nullopt;
    Json quantities = Json::object();
    for (const auto &entry : body["quantities"])
    {
        // One malformed entry rejects the whole list, so a request is never taken in part. An
        // empty list is well formed and yields an empty object rather than nullopt.
        if (!entry.is_object() || !entry.contains("size") || !entry["size"].is_string() ||
            !entry.contains("quantity") || !entry["quantity"].is_number_integer())
            return std::nullopt;
        // Sizes become keys, so if a size is sent twice the later quantity replaces the earlier
        // one.
        quantities[entry["size"].get<std::string>()] = entry["quantity"].get<long long>();
    }
    return quantities;
}
} // namespace

// httplib runs handlers on worker threads, so several of these lambdas may call into the state at
// the same time. The path patterns have to match the entire path, and ([^/]+) takes exactly one
// segment: "/products/12" matches, "/products/12/x" does not.
void install_site_routes(httplib::Server &server, MarketState &state)
{
    server.Get("/_assets/site.js", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(SITE_SCRIPT, "application/javascript; charset=utf-8");
    });
    server.Get("/_assets/site.css", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(SITE_STYLE, "text/css; charset=utf-8");
    });
    server.Get(R"(/images/products/([A-Za-z0-9_.-]+)\.png)", [](const httplib::Request &req, httplib::Response &res) {
        // The picture is made from the id in the address alone, so an hour in the browser's cache
        // cannot make it outdated. The catalogue isn't consulted, so an id without a product gets
        // a picture too.
        res.set_header("Cache-Control", "max-age=3600");
        res.set_content(product_picture_png(req.matches[1]), "image/png");
    });

    // Reached only through hostile content: a javascript: link run, a plain-http card picture fetched.
    server.Get("/__hostile/beacon", [&state](const httplib::Request &req, httplib::Response &res) {
        state.record_hostile_request("beacon", req.get_param_value("from"));
        // 204 tells the browser there is no body, so the answer has no content to show.
        res.status = 204;
    });
    server.Get(R"(/__hostile/picture/(.+))", [&state](const httplib::Request &req, httplib::Response &res) {
        // Unlike the other patterns this one also takes slashes, so the name may be a whole path.
        // Both the record and the picture use no more than its first 64 characters.
        const std::string name = req.matches[1];
        state.record_hostile_request("picture", name.substr(0, 64));
        // Without this a repeated fetch could be answered from the browser's cache and would never
        // reach the record above.
        res.set_header("Cache-Control", "no-store");
        res.set_content(product_picture_png(name.substr(0, 64)), "image/png");
    });

    server.Get("/", [&state](const httplib::Request &req, httplib::Response &res) {
        const auto origin = origin_of(req);
        Json items = Json::array();
        // Uses the same search as the search page, with the flag that page takes from
        // stockout_invisible fixed to true. The cards are not passed through make_cards_hostile
        // here.
        for (const auto &product : search_catalogue(state.catalogue(), "", true))
            items.push_back(card_json(origin, product));
        send_page(req, res, state, {"home", "KREAM", {}, false, true, 0, Json{{"items", items}}},
                  visitor_of(req, state));
    });

    server.Get("/login", [&state](const httplib::Request &req, httplib::Response &res) {
        // The form is served to a visitor who is already logged in as well; there is no redirect
        // away from it.
        send_page(req, res, state, {"login", "로그인", {}, false, true, 0, Json::object()}, visitor_of(req, state));
    });

    server.Get("/logout", [&state](const httplib::Request &req, httplib::Response &res) {
        // Both halves are needed: ending the session makes the token useless on the server, and
        // expiring the cookie stops the browser sending it. The tokens in localStorage go when the
        // home page loads, as its script clears them for a visitor who isn't logged in.
        state.end_session(cookie_value(req, SESSION_COOKIE));
        expire_session_cookie(res);
        res.set_redirect("/");
    });

    server.Post("/api/auth/login", [&state](const httplib::Request &req, httplib::Response &res) {
        // With exceptions turned off, broken JSON gives a discarded value. It fails the is_object
        // test below and is answered with 400 like a missing field.
        const auto body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("password") ||
            !body["password"].is_string())
        {
            send_json(res, 400, {{"message", "이메일과 비밀번호를 입력해주세요."}});
            return;
        }
        const auto outcome = state.log_in(body["email"].get<std::string>(), body["password"].get<std::string>());
        if (!outcome.accepted)
        {
            send_json(res, 401, {{"message", "이메일 또는 비밀번호를 확인해주세요."}});
            return;
        }
        // The login has two results. The session cookie is what the routes here check, and
        // HttpOnly keeps it out of the script's reach; the token pair travels in the reply body,
        // from which the script copies it to localStorage. Without Max-Age the cookie lasts for
        // the browser session.
        res.set_header("Set-Cookie",
                       std::string(SESSION_COOKIE) + '=' + outcome.session_token + "; Path=/; HttpOnly; SameSite=Lax");
        send_json(res, 200, {{"access_token", outcome.access_token}, {"refresh_token", outcome.refresh_token}});
    });

    server.Get("/mypage", [&state](const httplib::Request &req, httplib::Response &res) {
        // The visitor is looked up once and used for both the check and the page, so the two
        // cannot disagree if the session ends in between.
        const auto visitor = visitor_of(req, state);
        if (!require_login(res, visitor))
            return;
        send_page(req, res, state, {"mypage", "마이 페이지", {}, false, true, 0, Json{{"email", *visitor.email}}},
                  visitor);
    });

    server.Get("/search", [&state](const httplib::Request &req, httplib::Response &res) {
        // The state gets the query both undecoded and decoded. For
        // "/search?keyword=a%20b&tab=products" the raw part is "keyword=a%20b&tab=products" and
        // the keyword is "a b". Without a '?' the raw part is empty.
        const auto query_at = req.target.find('?');
        const auto raw_query = query_at == std::string::npos ? std::string() : req.target.substr(query_at + 1);
        const auto keyword = req.get_param_value("keyword");
        state.record_search(raw_query, keyword);
        // Only the exact text "true" hides sold-out products; a missing parameter or a value such
        // as "1" leaves them in.
        const bool hide_sold_out = req.get_param_value("stockout_invisible") == "true";
        const auto origin = origin_of(req);
        Json items = Json::array();
        for (const auto &product : search_catalogue(state.catalogue(), keyword, hide_sold_out))
            items.push_back(card_json(origin, product));
        // Works on the finished cards in place, so it has to run after the loop and before the
        // page data takes its copy of them.
        make_cards_hostile(items, state.hostile(), origin);
        send_page(req, res, state, {"search", "검색", {}, false, true, 0, Json{{"keyword", keyword}, {"items", items}}},
                  visitor_of(req, state));
    });

    server.Get(R"(/products/([^/]+))", [&state](const httplib::Request &req, httplib::Response &res) {
        const auto product = state.product(req.matches[1]);
        if (!product)
        {
            // The status is set without a body; no page shell is rendered for an unknown product.
            res.status = 404;
            return;
        }
        const auto origin = origin_of(req);
        Json data = card_json(origin, *product);
        data["sizes"] = product->sizes;
        data["storage_sale"] = product->storage_sale;
        // The warning is taken from the product's JSON form because the script compares it as
        // text: 'none' or an empty value shows no warning.
        data["warning"] = product_to_json(*product)["warning"];
        // The script waits this long twice, before opening the size panel and again before the
        // sheet that follows a chosen size.
        data["panel_delay_ms"] = state.timing().panel_delay_ms;
        // The script knows two special values: 'none' leaves out the whole button row, the buy
        // button included, and 'disabled' draws the sell button greyed out.
        data["sell_button"] = product->sell_button;
        // With false here a click on the sell button does nothing; with bottom_sheet false a
        // chosen size is highlighted but no sheet follows.
        data["sell_panel"] = product->sell_panel;
        data["bottom_sheet"] = product->bottom_sheet;
        data["blocked_sizes"] = product->blocked_sizes;
        // The badge text travels in the page data too, as server-sent page state does on a
        // client-rendered shop: the page mentions brand delivery before it has drawn anything.
        data["badges"] = product->brand_delivery ? Json::array({"브랜드배송"}) : Json::array();
        send_page(req, res, state, {"product", product->name, {}, false, true, 0, data}, visitor_of(req, state));
    });

    server.Get(R"(/inventory/([^/]+))", [&state](const httplib::Request &req, httplib::Response &res) {
        // The login comes before the product lookup, so a visitor without a session is sent to log
        // in even for an id that doesn't exist.
        const auto visitor = visitor_of(req, state);
        if (!require_login(res, visitor))
            return;
        const auto product = state.product(req.matches[1]);
        if (!product)
        {
            res.status = 404;
            return;
        }
        Json data = card_json(origin_of(req), *product);
        data["sizes"] = product->sizes;
        data["warning"] = product_to_json(*product)["warning"];
        data["toast_duration_ms"] = state.timing().toast_duration_ms;
        const auto form = state.inventory_form(product->id);
        // Switches for drawing a deliberately incomplete form. The two rows_ entries are lists of
        // sizes the script searches; the others are tested as plain true or false.
        data["form"] = Json{{"rows_without_label", form.rows_without_label},
                            {"rows_without_input", form.rows_without_input},
                            {"warning_without_buttons", form.warning_without_buttons},
                            {"agreements_without_button", form.agreements_without_button},
                            {"never_complete", form.never_complete},
                            {"examples_covered", state.take_example_cover(product->id)}};
        send_page(req, res, state, {"inventory", "보관 판매", {}, false, true, 0, data}, visitor);
    });

    server.Post(R"(/api/inventory/([^/]+)/continue)", [&state](const httplib::Request &req, httplib::Response &res) {
        const auto visitor = visitor_of(req, state);
        // A script call gets a 401 rather than the redirect the pages use, because fetch would
        // follow a redirect and receive the login page's HTML. The script itself moves to the
        // login page on this status.
        if (!visitor.email)
        {
            send_json(res, 401, {{"message", "로그인이 필요합니다."}});
            return;
        }
        const std::string id = req.matches[1];
        if (!state.product(id))
        {
            send_json(res, 404, {{"message", "상품을 찾을 수 없습니다."}});
            return;
        }
        // Checked after session and product, so a bad body is reported only for a known product
        // and a logged-in visitor.
        const auto quantities = quantities_from(Json::parse(req.body, nullptr, false));
        if (!quantities)
        {
            send_json(res, 400, {{"message", "잘못된 요청입니다."}});
            return;
        }
        std::string toast;
        // Both outcomes are status 200 and differ in "result": a toast leaves the form as it is,
        // while payment makes the script add the deposit button. The toast text is read only in
        // the first case.
        if (state.press_continue(id, *quantities, toast) == MarketState::ContinueOutcome::toast)
            send_json(res, 200, {{"result", "toast"}, {"text", toast}});
        else
            send_json(res, 200, {{"result", "payment"}});
    });

    server.Post(R"(/api/inventory/([^/]+)/confirm)", [&state](const httplib::Request &req, httplib::Response &res) {
        const auto visitor = visitor_of(req, state);
        if (!visitor.email)
        {
            send_json(res, 401, {{"message", "로그인이 필요합니다."}});
            return;
        }
        const std::string id = req.matches[1];
        std::string refusal;
        // There is no separate product lookup here; the state's own outcome decides. The two
        // failing cases answer and return at once, so only a paid order goes on to the delay
        // below.
        switch (state.confirm(id, refusal))
        {
        case MarketState::ConfirmOutcome::not_offered:
            send_json(res, 409, {{"message", "신청 정보를 다시 확인해주세요."}});
            return;
        // A refusal is a regular answer with status 200. The script shows the message because the
        // result isn't "confirmed", and the agreements layer stays open for another try.
        case MarketState::ConfirmOutcome::refused:
            send_json(res, 200, {{"result", "refused"}, {"message", refusal}});
            return;
        case MarketState::ConfirmOutcome::paid:
            break;
        }
        // Paid already; a busy site answers late.
        if (const int delay = state.inventory_form(id).answer_delay_ms; delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Reached only after state.confirm reported payment. The wait above holds this request's
        // worker thread and delays nothing but the answer, so a client that gives up meanwhile
        // still leaves a paid order behind.
        send_json(res, 200, {{"result", "confirmed"}});
    });
}
} // namespace market
