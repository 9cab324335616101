/*
 * Keeps the simulated shop's settings, sessions and record of received actions behind one mutex.
 * Public methods take the lock themselves and hand back copies, so no caller holds a reference
 * into shared data. The mutex is not recursive: a public method that called another would
 * deadlock, which is why the clearing code is split out for use under a lock already held. A sale
 * runs through press_continue(), which works through the product's toasts and then offers payment,
 * and confirm(), which works through its refusals and then records a payment. received() and
 * settings() turn the two halves of the state into JSON.
 */
#include "market_state.h"

#include "tokens.h"

#include <algorithm>

namespace market
{
namespace
{
// Longest matching prefix wins.
template <typename Map> auto longest_prefix(const Map &map, const std::string &path)
{
    // Returns end() when nothing matches. With keys "/products/" and "/products/12", the path
    // "/products/123" picks the second, 12 characters against 10. Two matches of equal length
    // cannot occur, as map keys are unique.
    auto best = map.end();
    for (auto it = map.begin(); it != map.end(); ++it)
    {
        // rfind with position 0 tests the start of the path only. It compares characters, not path
        // segments, so "/products/12" also covers "/products/123".
        if (path.rfind(it->first, 0) == 0 && (best == map.end() || it->first.size() > best->first.size()))
            best = it;
    }
    return best;
}

// Compares without leaving the length of the common prefix in the timing.
bool same_secret(const std::string &a, const std::string &b)
{
    // A length mismatch sets a bit that the later ORs cannot clear. That matters because the
    // shorter text is padded with zeros below, and a trailing zero byte would otherwise compare
    // equal.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        diff = static_cast<unsigned char>(diff | (ca ^ cb));
    }
    return diff == 0;
}
} // namespace

// m_demo is fixed here and decides what each later reset() restores.
MarketState::MarketState(bool demo) : m_demo(demo) { reset(); }

void MarketState::reset()
{
    std::lock_guard lock(m_mutex);
    clear_locked();
}

// The caller must hold m_mutex. A new member that holds settings or records has to be cleared here
// too, or it would survive reset() and leak from one test into the next.
void MarketState::clear_locked()
{
    m_accounts.clear();
    m_catalogue.clear();
    if (m_demo)
    {
        m_catalogue = demo_catalogue();
        m_accounts.emplace_back("demo@vorn.test", "demo-pass-1234");
    }
    m_toasts.clear();
    if (m_demo)
    {
        // The zero is the index of the next text to show, so the first press starts the script
        // from its beginning.
        for (auto &[product_id, texts] : demo_toasts())
            m_toasts[product_id] = {std::move(texts), 0};
    }
    // Assigning {} brings back the defaults from the struct, such as the 100 ms render delay,
    // rather than zeros.
    m_timing = {};
    m_render_delays.clear();
    m_never_render.clear();
    m_failures.clear();
    m_sessions.clear();
    m_payment_offered.clear();
    m_refusals_used.clear();
    m_inventory_forms.clear();
    m_hostile = {};
    // Typed empty values, so that received() reports [] or {} before anything has arrived, not
    // null.
    m_hostile_requests = Json::array();
    m_login_attempts = Json::array();
    m_searches = Json::array();
    m_quantities = Json::object();
    m_continue_presses.clear();
    m_confirmations = Json::array();
}

// Replaces the whole list. Open sessions stay valid, since they are looked up by token and not
// checked against the accounts again.
void MarketState::set_accounts(std::vector<std::pair<std::string, std::string>> accounts)
{
    std::lock_guard lock(m_mutex);
    m_accounts = std::move(accounts);
}

void MarketState::set_catalogue(std::vector<Product> products)
{
    std::lock_guard lock(m_mutex);
    m_catalogue = std::move(products);
}

std::vector<Product> MarketState::catalogue() const
{
    std::lock_guard lock(m_mutex);
    return m_catalogue;
}

// Scans in catalogue order, so the first of several products with the same id wins.
std::optional<Product> MarketState::product(const std::string &id) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &product : m_catalogue)
    {
        if (product.id == id)
            return product;
    }
    return std::nullopt;
}

MarketState::Timing MarketState::timing() const
{
    std::lock_guard lock(m_mutex);
    return m_timing;
}

void MarketState::set_timing(const Timing &timing)
{
    std::lock_guard lock(m_mutex);
    m_timing = timing;
}

void MarketState::set_render_delay_for(const std::string &prefix, int delay_ms)
{
    std::lock_guard lock(m_mutex);
    // Zero is stored as a real override: with the general delay at 100, a prefix set to 0 renders
    // at once. Only a negative value returns its paths to the next shorter prefix or the general
    // delay.
    if (delay_ms < 0)
        m_render_delays.erase(prefix);
    else
        m_render_delays[prefix] = delay_ms;
}

int MarketState::render_delay_for(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = longest_prefix(m_render_delays, path);
    return it == m_render_delays.end() ? m_timing.render_delay_ms : it->second;
}

void MarketState::set_never_render(const std::string &prefix, bool on)
{
    std::lock_guard lock(m_mutex);
    // Erasing first keeps each prefix in the list at most once and makes a repeated call harmless.
    std::erase(m_never_render, prefix);
    if (on)
        m_never_render.push_back(prefix);
}

// Any matching prefix is enough. Unlike delays and failures, a longer prefix cannot exempt a path
// from a shorter one.
bool MarketState::never_renders(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_never_render.begin(), m_never_render.end(),
                       [&](const std::string &prefix) { return path.rfind(prefix, 0) == 0; });
}

void MarketState::set_failure(const std::string &prefix, int status)
{
    std::lock_guard lock(m_mutex);
    if (status == 0)
        m_failures.erase(prefix);
    else
        m_failures[prefix] = status;
}

// Empty means the request is served normally; otherwise the server's pre-routing handler answers
// with this status before any route runs.
std::optional<int> MarketState::failure_for(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = longest_prefix(m_failures, path);
    if (it == m_failures.end())
        return std::nullopt;
    return it->second;
}

void MarketState::set_toasts(const std::string &product_id, std::vector<std::string> texts)
{
    std::lock_guard lock(m_mutex);
    m_toasts[product_id] = {std::move(texts), 0};
    // A new script also withdraws an earlier offer, so confirm() answers not_offered until
    // press_continue() has gone through the new texts.
    m_payment_offered.erase(product_id);
}

void MarketState::set_inventory_form(const std::string &product_id, InventoryForm form)
{
    std::lock_guard lock(m_mutex);
    m_inventory_forms[product_id] = std::move(form);
    // Refusals are counted apart from the form, so a new form must reset the count for its first
    // refusal text to be used.
    m_refusals_used.erase(product_id);
}

MarketState::InventoryForm MarketState::inventory_form(const std::string &product_id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_inventory_forms.find(product_id);
    // A product without settings gets a default form, which departs from the usual one in nothing.
    return it == m_inventory_forms.end() ? InventoryForm{} : it->second;
}

bool MarketState::take_example_cover(const std::string &product_id)
{
    std::lock_guard lock(m_mutex);
    // Check and decrement happen under one lock, so two loads at once cannot both take the last
    // cover. A count of 2 gives true, true, then false, and settings() shows what remains.
    const auto it = m_inventory_forms.find(product_id);
    if (it == m_inventory_forms.end() || it->second.covered_example_pages <= 0)
        return false;
    --it->second.covered_example_pages;
    return true;
}

std::optional<std::string> MarketState::session_email(const std::string &session_token) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(session_token);
    if (session_token.empty() || it == m_sessions.end())
        return std::nullopt;
    return it->second;
}

void MarketState::end_session(const std::string &session_token)
{
    std::lock_guard lock(m_mutex);
    m_sessions.erase(session_token);
}

void MarketState::drop_all_sessions()
{
    std::lock_guard lock(m_mutex);
    m_sessions.clear();
}

MarketState::LoginOutcome MarketState::log_in(const std::string &email, const std::string &password)
{
    std::lock_guard lock(m_mutex);
    bool accepted = false;
    // The loop goes on after a match, so an e-mail listed twice is accepted with either password.
    for (const auto &[known_email, known_password] : m_accounts)
    {
        if (known_email == email && same_secret(known_password, password))
            accepted = true;
    }
    // Recorded before the rejection below so that failed attempts count too. The password is left
    // out.
    m_login_attempts.push_back(Json{{"email", email}, {"accepted", accepted}});
    if (!accepted)
        return {};
    LoginOutcome outcome;
    outcome.accepted = true;
    outcome.session_token = random_hex(24);
    outcome.access_token = make_jwt("access", email, 3600);
    outcome.refresh_token = make_jwt("refresh", email, 14 * 24 * 3600);
    // Of the three tokens only this one is stored, so ending a session does not touch the other
    // two. Each login adds its own entry, and one account can hold several sessions.
    m_sessions[outcome.session_token] = email;
    return outcome;
}

void MarketState::record_search(const std::string &raw_query, const std::string &keyword)
{
    std::lock_guard lock(m_mutex);
    m_searches.push_back(Json{{"raw_query", raw_query}, {"keyword", keyword}});
}

MarketState::ContinueOutcome MarketState::press_continue(const std::string &product_id, const Json &quantities,
                                                         std::string &toast)
{
    std::lock_guard lock(m_mutex);
    // Each press overwrites the product's quantities, so the last press before payment is the one
    // confirm() records.
    m_quantities[product_id] = quantities;
    ++m_continue_presses[product_id];
    // Creates an empty script for a product that has none, which makes its first press offer
    // payment. With two texts, presses 1 and 2 show them and press 3 offers payment. The index
    // then stays at the end, so further presses offer it again.
    auto &script = m_toasts[product_id];
    if (script.next < script.texts.size())
    {
        toast = script.texts[script.next++];
        return ContinueOutcome::toast;
    }
    m_payment_offered[product_id] = true;
    return ContinueOutcome::payment;
}

MarketState::ConfirmOutcome MarketState::confirm(const std::string &product_id, std::string &refusal)
{
    std::lock_guard lock(m_mutex);
    // The offer is not used up by a refusal or a payment, so a repeated confirm() goes through the
    // steps below again.
    if (!m_payment_offered[product_id])
        return ConfirmOutcome::not_offered;
    if (const auto form = m_inventory_forms.find(product_id); form != m_inventory_forms.end())
    {
        std::size_t &used = m_refusals_used[product_id];
        // With two refusal texts, the first two calls are refused and the third is paid. Refused
        // calls leave no entry in m_confirmations.
        if (used < form->second.payment_refusals.size())
        {
            refusal = form->second.payment_refusals[used++];
            return ConfirmOutcome::refused;
        }
    }
    // The quantities are copied into the entry, so a later press does not change what was recorded
    // as paid. Each payment appends an entry, which lets a double payment show up in received().
    const auto it = m_quantities.find(product_id);
    m_confirmations.push_back(
        Json{{"product_id", product_id}, {"quantities", it == m_quantities.end() ? Json::object() : *it}});
    return ConfirmOutcome::paid;
}

void MarketState::set_hostile(Hostile hostile)
{
    std::lock_guard lock(m_mutex);
    m_hostile = std::move(hostile);
}

MarketState::Hostile MarketState::hostile() const
{
    std::lock_guard lock(m_mutex);
    return m_hostile;
}

void MarketState::record_hostile_request(const std::string &kind, const std::string &detail)
{
    std::lock_guard lock(m_mutex);
    m_hostile_requests.push_back(Json{{"kind", kind}, {"detail", detail}});
}

Json MarketState::received() const
{
    std::lock_guard lock(m_mutex);
    Json confirmed = Json::object();
    for (const auto &entry : m_confirmations)
    {
        const auto id = entry["product_id"].get<std::string>();
        // Tallies payments per product: value() gives 0 for an id not seen yet, so two entries
        // with the same id end at 2.
        confirmed[id] = confirmed.value(id, 0) + 1;
    }
    Json presses = Json::object();
    for (const auto &[id, count] : m_continue_presses)
        presses[id] = count;
    return Json{{"login_count", m_login_attempts.size()},
                {"logins", m_login_attempts},
                {"searches", m_searches},
                {"quantities", m_quantities},
                {"continue_presses", presses},
                {"confirmed", confirmed},
                {"confirmations", m_confirmations},
                {"sessions", m_sessions.size()},
                {"hostile_requests", m_hostile_requests}};
}

Json MarketState::settings() const
{
    std::lock_guard lock(m_mutex);
    Json delays = Json::object();
    for (const auto &[prefix, ms] : m_render_delays)
        delays[prefix] = ms;
    Json failures = Json::object();
    for (const auto &[prefix, status] : m_failures)
        failures[prefix] = status;
    Json toasts = Json::object();
    // "shown" is the index of the next text, which equals the number of texts already shown.
    for (const auto &[id, script] : m_toasts)
        toasts[id] = Json{{"texts", script.texts}, {"shown", script.next}};
    Json forms = Json::object();
    for (const auto &[id, form] : m_inventory_forms)
        forms[id] = Json{{"rows_without_label", form.rows_without_label},
                         {"rows_without_input", form.rows_without_input},
                         {"warning_without_buttons", form.warning_without_buttons},
                         {"agreements_without_button", form.agreements_without_button},
                         {"never_complete", form.never_complete},
                         {"answer_delay_ms", form.answer_delay_ms},
                         {"payment_refusals", form.payment_refusals},
                         {"covered_example_pages", form.covered_example_pages}};
    Json accounts = Json::array();
    // Takes the e-mail only; the second half of the pair is the password and must stay out of this
    // output.
    for (const auto &account : m_accounts)
        accounts.push_back(account.first);
    Json products = Json::array();
    for (const auto &product : m_catalogue)
        products.push_back(product_to_json(product));
    return Json{{"render_delay_ms", m_timing.render_delay_ms},
                {"panel_delay_ms", m_timing.panel_delay_ms},
                {"toast_duration_ms", m_timing.toast_duration_ms},
                {"render_delays", delays},
                {"never_render", m_never_render},
                {"failures", failures},
                {"toasts", toasts},
                {"inventory_forms", forms},
                {"hostile",
                 {{"huge_page_kb", m_hostile.huge_page_kb},
                  {"throwing_scripts", m_hostile.throwing_scripts},
                  {"dialogs", m_hostile.dialogs},
                  {"javascript_links", m_hostile.javascript_links},
                  {"odd_pictures", m_hostile.odd_pictures},
                  {"picture_file", m_hostile.picture_file},
                  {"open_tabs", m_hostile.open_tabs},
                  {"extra_cards", m_hostile.extra_cards}}},
                {"accounts", accounts},
                {"products", products}};
}
} // namespace market
