/*
 * Registers the HTTP routes that change the shared MarketState or read it back. control() wraps
 * every action: it parses the body, runs the action and sends the returned JSON as 200, or the
 * reason for a refusal as 400. The small readers ending in _of each check one member and throw
 * std::invalid_argument. Actions build their complete value first and hand it to the state last,
 * so a request that fails its checks changes nothing. The handlers hold a reference to the state,
 * which must therefore outlive the server's use of them.
 */
#include "control_routes.h"

#include <httplib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace market
{
namespace
{
// Ten minutes. The message in delay_of spells the number out, so the two must be changed together.
constexpr int MAX_DELAY_MS = 600000;

void reply(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    // Without this a client could show an earlier answer for a GET, although the state has changed
    // since.
    res.set_header("Cache-Control", "no-store");
    // With the replace handler, bytes that are not valid UTF-8 come out as the replacement
    // character. By default dump would throw on them, and inside control()'s catch blocks nothing
    // would catch that.
    res.set_content(body.dump(2, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

// The request body as a JSON object; an empty body counts as {}. Anything else is the caller's
// mistake and answers 400.
Json body_object(const httplib::Request &req)
{
    // A body of blanks and line ends counts as empty too, so actions without parameters can be
    // called with no body at all.
    if (req.body.find_first_not_of(" \t\r\n") == std::string::npos)
        return Json::object();
    // With exceptions switched off, a syntax error comes back as a discarded value, which lets the
    // next line answer with a short text of its own.
    auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded())
        throw std::invalid_argument("request body is not valid JSON");
    if (!body.is_object())
        throw std::invalid_argument("request body must be a JSON object");
    return body;
}

// Tests for an empty text before looking at the first character, as front() on an empty string is
// undefined.
std::string prefix_of(const Json &body)
{
    if (!body.contains("prefix") || !body["prefix"].is_string())
        throw std::invalid_argument(R"("prefix" must be a path such as "/login")");
    auto prefix = body["prefix"].get<std::string>();
    if (prefix.empty() || prefix.front() != '/')
        throw std::invalid_argument(R"("prefix" must begin with "/")");
    return prefix;
}

// The range is compared as long long before the value is narrowed, so 5000000000 is refused and
// can't wrap into an int that looks valid. Both 0 and 600000 are accepted, while 1.5 and "100" are
// not.
int delay_of(const Json &body, const char *key)
{
    const auto &value = body[key];
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > MAX_DELAY_MS)
        throw std::invalid_argument(std::string("\"") + key + "\" must be a whole number of milliseconds, 0 to 600000");
    return value.get<int>();
}

// The fallback is for a missing member only. A null is refused here, unlike in the product readers
// of the catalogue, where it counts as missing.
bool flag_of(const Json &body, const char *key, bool fallback)
{
    if (!body.contains(key))
        return fallback;
    if (!body[key].is_boolean())
        throw std::invalid_argument(std::string("\"") + key + "\" must be true or false");
    return body[key].get<bool>();
}

// A missing member gives an empty list, while a null or a single text is refused. The first
// element of another type refuses the whole list.
std::vector<std::string> texts_of(const Json &body, const char *key)
{
    std::vector<std::string> texts;
    if (!body.contains(key))
        return texts;
    const std::string problem = std::string("\"") + key + "\" must be a list of texts";
    if (!body[key].is_array())
        throw std::invalid_argument(problem);
    for (const auto &text : body[key])
    {
        if (!text.is_string())
            throw std::invalid_argument(problem);
        texts.push_back(text.get<std::string>());
    }
    return texts;
}

// The bounds hold only for a value that is present: a missing member gives 0 whatever low is. As
// in delay_of, the comparison comes before the narrowing to int.
int whole_of(const Json &body, const char *key, int low, int high)
{
    if (!body.contains(key))
        return 0;
    const auto &value = body[key];
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
        throw std::invalid_argument(std::string("\"") + key + "\" must be a whole number, " + std::to_string(low) +
                                    " to " + std::to_string(high));
    return value.get<int>();
}

using Action = std::function<Json(const Json &body)>;

// Runs a control action: a malformed request answers 400 with the reason, never a crash.
httplib::Server::Handler control(Action action)
{
    // The action is moved into the returned handler, which then owns it and can run it long after
    // install_control_routes has returned.
    return [action = std::move(action)](const httplib::Request &req, httplib::Response &res) {
        try
        {
            // The body is parsed inside the try, so a malformed body takes the same way to a 400
            // as a member that the action refuses.
            reply(res, 200, action(body_object(req)));
        }
        catch (const std::invalid_argument &error)
        {
            reply(res, 400, {{"error", error.what()}});
        }
        catch (const Json::exception &error)
        {
            // The JSON library's exceptions do not derive from std::invalid_argument, so they need
            // a catch of their own. A type error from a get() in an action ends here.
            reply(res, 400, {{"error", error.what()}});
        }
    };
}

// The common answer of the routes that only change something; each action returns a copy of it.
const Json OK{{"ok", true}};
} // namespace

void install_control_routes(httplib::Server &server, MarketState &state)
{
    // The body goes through body_object even where the action ignores it, so a broken body answers
    // 400 and nothing is reset.
    server.Post("/__control/reset", control([&state](const Json &) {
                    state.reset();
                    return OK;
                }));

    server.Post("/__control/accounts", control([&state](const Json &body) {
                    if (!body.contains("accounts") || !body["accounts"].is_array())
                        throw std::invalid_argument(R"("accounts" must be a list of {"email", "password"})");
                    // Gathered in full before the state is touched, so one bad entry refuses the
                    // whole list and not just itself.
                    std::vector<std::pair<std::string, std::string>> accounts;
                    for (const auto &account : body["accounts"])
                    {
                        if (!account.is_object() || !account.contains("email") || !account["email"].is_string() ||
                            !account.contains("password") || !account["password"].is_string())
                            throw std::invalid_argument(R"(each account needs "email" and "password" texts)");
                        accounts.emplace_back(account["email"].get<std::string>(),
                                              account["password"].get<std::string>());
                    }
                    state.set_accounts(std::move(accounts));
                    return OK;
                }));

    server.Post("/__control/catalogue", control([&state](const Json &body) {
                    if (!body.contains("products") || !body["products"].is_array())
                        throw std::invalid_argument(R"("products" must be a list of products)");
                    // product_from_json throws for the first bad product, and its message becomes
                    // the 400 answer. The catalogue in use then stays as it was.
                    std::vector<Product> products;
                    for (const auto &product : body["products"])
                        products.push_back(product_from_json(product));
                    state.set_catalogue(std::move(products));
                    return OK;
                }));

    server.Post("/__control/timing", control([&state](const Json &body) {
                    // Starts from the current timing, so members that are left out keep their
                    // values: {"panel_delay_ms": 50} changes the panel delay alone. If one of
                    // several members is refused, none of them is stored.
                    auto timing = state.timing();
                    if (body.contains("render_delay_ms"))
                        timing.render_delay_ms = delay_of(body, "render_delay_ms");
                    if (body.contains("panel_delay_ms"))
                        timing.panel_delay_ms = delay_of(body, "panel_delay_ms");
                    if (body.contains("toast_duration_ms"))
                        timing.toast_duration_ms = delay_of(body, "toast_duration_ms");
                    state.set_timing(timing);
                    return OK;
                }));

    server.Post("/__control/render_delay", control([&state](const Json &body) {
                    const auto prefix = prefix_of(body);
                    // An explicit null is passed on as -1, a value that delay_of can never return
                    // because it refuses anything below 0. That keeps it apart from a real delay
                    // of 0.
                    if (body.contains("delay_ms") && body["delay_ms"].is_null())
                        state.set_render_delay_for(prefix, -1);
                    else
                        state.set_render_delay_for(prefix, delay_of(body, "delay_ms"));
                    return OK;
                }));

    server.Post("/__control/never_render", control([&state](const Json &body) {
                    // The member "on" may be left out and then counts as true, so a prefix alone
                    // switches this on and {"on": false} is needed to switch it off.
                    state.set_never_render(prefix_of(body), flag_of(body, "on", true));
                    return OK;
                }));

    server.Post("/__control/fail", control([&state](const Json &body) {
                    const auto prefix = prefix_of(body);
                    // rfind with position 0 tests whether the text starts with "/__control". The
                    // refusal keeps these routes answering, so that a failure set here can be
                    // taken back.
                    if (prefix.rfind("/__control", 0) == 0)
                        throw std::invalid_argument("the control interface itself cannot be made to fail");
                    // Used when no status is given. A status that is given must be in range even
                    // when "on" is false.
                    int status = 500;
                    if (body.contains("status"))
                    {
                        if (!body["status"].is_number_integer() || body["status"].get<int>() < 400 ||
                            body["status"].get<int>() > 599)
                            throw std::invalid_argument(R"("status" must be an error status, 400 to 599)");
                        status = body["status"].get<int>();
                    }
                    // Switching off passes 0, which lies outside the accepted 400 to 599 and so
                    // can't be mistaken for a status to answer with.
                    state.set_failure(prefix, flag_of(body, "on", true) ? status : 0);
                    return OK;
                }));

    server.Post("/__control/toasts", control([&state](const Json &body) {
                    if (!body.contains("product_id") || !body["product_id"].is_string())
                        throw std::invalid_argument(R"("product_id" must be text)");
                    if (!body.contains("toasts") || !body["toasts"].is_array())
                        throw std::invalid_argument(R"("toasts" must be a list of texts)");
                    // The list may be empty but must be present, so a forgotten member is not
                    // taken for a wish to have no toasts.
                    std::vector<std::string> texts;
                    for (const auto &text : body["toasts"])
                    {
                        if (!text.is_string())
                            throw std::invalid_argument(R"("toasts" must be a list of texts)");
                        texts.push_back(text.get<std::string>());
                    }
                    state.set_toasts(body["product_id"].get<std::string>(), std::move(texts));
                    return OK;
                }));

    server.Post("/__control/inventory_form", control([&state](const Json &body) {
                    if (!body.contains("product_id") || !body["product_id"].is_string())
                        throw std::invalid_argument(R"("product_id" must be text)");
                    // Built from the body alone and not from what was set before, unlike the
                    // timing route. Members that are left out become false, 0 or an empty list, so
                    // a test has to send all its settings for a product in one request.
                    MarketState::InventoryForm form;
                    form.rows_without_label = texts_of(body, "rows_without_label");
                    form.rows_without_input = texts_of(body, "rows_without_input");
                    form.warning_without_buttons = flag_of(body, "warning_without_buttons", false);
                    form.agreements_without_button = flag_of(body, "agreements_without_button", false);
                    form.never_complete = flag_of(body, "never_complete", false);
                    form.answer_delay_ms = body.contains("answer_delay_ms") ? delay_of(body, "answer_delay_ms") : 0;
                    form.payment_refusals = texts_of(body, "payment_refusals");
                    form.covered_example_pages =
                        body.contains("covered_example_pages") ? delay_of(body, "covered_example_pages") : 0;
                    state.set_inventory_form(body["product_id"].get<std::string>(), std::move(form));
                    return OK;
                }));

    server.Post("/__control/hostile", control([&state](const Json &body) {
                    // A misspelt member would quietly leave a page harmless, so unknown names are refused.
                    static const std::vector<std::string> known{"huge_page_kb",     "throwing_scripts", "dialogs",
                                                                "javascript_links", "odd_pictures",     "picture_file",
                                                                "open_tabs",        "extra_cards"};
                    // The names in known must match the members read below. A new member has to be
                    // added in both places, or requests that use it are refused here.
                    for (const auto &[key, value] : body.items())
                    {
                        if (std::find(known.begin(), known.end(), key) == known.end())
                            throw std::invalid_argument("unknown member \"" + key + "\"");
                    }
                    MarketState::Hostile hostile;
                    // The upper bound is 65536 KB, that is 64 MB of padding in a page.
                    hostile.huge_page_kb = whole_of(body, "huge_page_kb", 0, 65536);
                    hostile.throwing_scripts = flag_of(body, "throwing_scripts", false);
                    hostile.dialogs = flag_of(body, "dialogs", false);
                    hostile.javascript_links = flag_of(body, "javascript_links", false);
                    hostile.odd_pictures = flag_of(body, "odd_pictures", false);
                    if (body.contains("picture_file"))
                    {
                        // The order of the tests matters: the type comes first because get would
                        // throw on another one, and the empty text comes before front(), which is
                        // undefined for it.
                        if (!body["picture_file"].is_string() || body["picture_file"].get<std::string>().empty() ||
                            body["picture_file"].get<std::string>().front() != '/')
                            throw std::invalid_argument(R"("picture_file" must be an absolute path)");
                        hostile.picture_file = body["picture_file"].get<std::string>();
                    }
                    hostile.open_tabs = whole_of(body, "open_tabs", 0, 500);
                    hostile.extra_cards = whole_of(body, "extra_cards", 0, 5000);
                    state.set_hostile(std::move(hostile));
                    return OK;
                }));

    server.Post("/__control/drop_login", control([&state](const Json &) {
                    state.drop_all_sessions();
                    return OK;
                }));

    // A GET normally carries no body, which body_object turns into {}, so the reading routes can
    // share the same wrapper.
    server.Get("/__control/received", control([&state](const Json &) { return state.received(); }));
    server.Get("/__control/settings", control([&state](const Json &) { return state.settings(); }));
}
} // namespace market
