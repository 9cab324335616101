#pragma once

#include "catalogue.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace market
{
// Everything the site knows and everything it was sent, shared by all request threads.
// Passwords live only in memory, in the account list, for comparison; nothing here writes them out.
class MarketState final
{
public:
    struct Timing
    {
        int render_delay_ms = 100; // from the page's script start to #__next being filled
        int panel_delay_ms = 0;    // sell panel and bottom sheet on the product page
        int toast_duration_ms = 3000;
    };

    struct LoginOutcome
    {
        bool accepted = false;
        std::string session_token;
        std::string access_token;
        std::string refresh_token;
    };

    // Ways one product's storage-sale form departs from the shop's usual form, for tests of the
    // macro's handling of odd pages. Rows are named by their size text.
    struct InventoryForm
    {
        std::vector<std::string> rows_without_label; // the row shows no size label element
        std::vector<std::string> rows_without_input; // the row has no quantity field
        bool warning_without_buttons = false;        // the warning layer offers no confirm button
        bool agreements_without_button = false;      // the agreements layer has no bottom button
        bool never_complete = false;                 // the bottom button's click never confirms anything
        // The final press is paid the moment it arrives; its answer reaches the page this much later,
        // as a busy site's does.
        int answer_delay_ms = 0;
        // Each final press in turn is refused with the next text (nothing paid); later ones are paid.
        std::vector<std::string> payment_refusals;
        // This many loads of the form cover the warning layer's example boxes with a pane that takes
        // every click, as a banner scrolled over them does.
        int covered_example_pages = 0;
    };

    // Content a careless or hostile shop page could carry, for tests of how VORN copes with it. Off
    // (all zero) unless set; each member stands alone.
    struct Hostile
    {
        int huge_page_kb = 0;                     // search, product and inventory pages padded with this much markup
        bool throwing_scripts = false;            // scripts that throw at load, on timers and in event handlers
        bool dialogs = false;                     // alert() and confirm() as those pages load
        bool javascript_links = false;            // search cards link to javascript:, data:, file: and other odd places
        bool odd_pictures = false;                // search card pictures that are not https (and one very long address)
        std::string picture_file = "/etc/passwd"; // the file the file:// picture names
        int open_tabs = 0;                        // windows those pages open with window.open as they load
        int extra_cards = 0;                      // cards of made-up products added to every search
    };

    enum class ContinueOutcome
    {
        toast,
        payment,
    };

    enum class ConfirmOutcome
    {
        paid,
        refused,     // the form's next refusal text, nothing paid
        not_offered, // the payment area was never offered for the product
    };

    explicit MarketState(bool demo);
    MarketState(const MarketState &) = delete;
    MarketState &operator=(const MarketState &) = delete;

    // Back to the state at start: catalogue, accounts and settings as launched, nothing received.
    void reset();

    void set_accounts(std::vector<std::pair<std::string, std::string>> accounts);
    void set_catalogue(std::vector<Product> products);
    std::vector<Product> catalogue() const;
    std::optional<Product> product(const std::string &id) const;

    Timing timing() const;
    void set_timing(const Timing &timing);
    // A render delay for paths under the prefix, longer prefixes winning; negative removes it.
    void set_render_delay_for(const std::string &prefix, int delay_ms);
    int render_delay_for(const std::string &path) const;
    void set_never_render(const std::string &prefix, bool on);
    bool never_renders(const std::string &path) const;
    void set_failure(const std::string &prefix, int status); // status 0 removes it
    std::optional<int> failure_for(const std::string &path) const;
    void set_toasts(const std::string &product_id, std::vector<std::string> texts);
    void set_inventory_form(const std::string &product_id, InventoryForm form);
    InventoryForm inventory_form(const std::string &product_id) const;
    // Whether this load of the product's form covers its example boxes; uses one covered load up.
    bool take_example_cover(const std::string &product_id);

    // The session behind a cookie value, if it is still valid.
    std::optional<std::string> session_email(const std::string &session_token) const;
    void end_session(const std::string &session_token);
    void drop_all_sessions();

    LoginOutcome log_in(const std::string &email, const std::string &password);
    void record_search(const std::string &raw_query, const std::string &keyword);
    // Records the quantities (page order kept) and says what the form shows next; with a toast,
    // its text goes to `toast`.
    ContinueOutcome press_continue(const std::string &product_id, const Json &quantities, std::string &toast);
    // Pays the product's storage-sale request, or refuses it (the refusal's text goes to `refusal`).
    ConfirmOutcome confirm(const std::string &product_id, std::string &refusal);

    void set_hostile(Hostile hostile);
    Hostile hostile() const;
    // A request that only hostile content leads to: a javascript: link's beacon or a plain-http picture.
    void record_hostile_request(const std::string &kind, const std::string &detail);

    Json received() const;
    Json settings() const;

private:
    void clear_locked();

    struct ToastScript
    {
        std::vector<std::string> texts;
        std::size_t next = 0;
    };

    const bool m_demo;
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_accounts;
    std::vector<Product> m_catalogue;
    Timing m_timing;
    std::map<std::string, int> m_render_delays;
    std::vector<std::string> m_never_render;
    std::map<std::string, int> m_failures;
    std::map<std::string, ToastScript> m_toasts;
    std::map<std::string, InventoryForm> m_inventory_forms;
    std::map<std::string, std::string> m_sessions; // cookie value -> e-mail
    std::map<std::string, bool> m_payment_offered;
    std::map<std::string, std::size_t> m_refusals_used;
    Hostile m_hostile;

    Json m_login_attempts = Json::array();
    Json m_searches = Json::array();
    Json m_quantities = Json::object();
    std::map<std::string, int> m_continue_presses;
    Json m_confirmations = Json::array();
    Json m_hostile_requests = Json::array();
};
} // namespace market
