#pragma once

#include "browser/browser_lease.h"
#include "browser/page_script.h"
#include "site/payment_answer.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The marketplace's storage-sale (inventory) form: its size rows and quantity fields, its continue
// button, the warning layer that may follow it, the site's toast, the payment area with its deposit
// button and agreements layer, and the watch for the site's verdict after the final press. Every
// selector and page script of the form lives here.
namespace vorn::site
{
class InventoryForm final
{
public:
    // Gives the lease up for a while and takes it back: every wait below pauses through it between its
    // polls, so that a stop heard there ends the caller's step.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    // One size to fill in: its label, its 1-based row number as the fallback, and its quantity.
    struct SizeQuantity
    {
        std::string size;
        std::optional<int> index;
        int quantity = 0;
    };

    // What the warning layer after the continue press came to.
    enum class Layer
    {
        none,        // none showed
        confirmed,   // its boxes ticked (when it had them) and its button pressed
        box_refused, // a box could not be ticked: the layer stays in the way
        no_button,   // its button never became pressable, or its press failed
    };

    // The site's verdict after the final press.
    struct Verdict
    {
        enum class Kind
        {
            confirmed, // a completion text appeared that was not there before the press
            refused,   // a toast answered the press
            none,      // nothing within the watch
        };
        Kind kind = Kind::none;
        std::string toast;
    };

    InventoryForm(BrowserLease &lease, Pause pause, std::chrono::milliseconds poll_interval);

    // The page's body, within `limit`; throws page::WaitTimeoutError at the limit.
    void wait_for_body(std::chrono::milliseconds limit) const;
    // Reloads the page and waits for its body.
    void reload(std::chrono::milliseconds body_limit) const;

    // Sets every row's quantity to 0, then each size's to its quantity (the label first, the row number
    // when no label matches). Nothing when all were set, else the position in `sizes` of the first size
    // with no row (the ones before it are set). Throws when the rows do not show within `limit` or the
    // page fails.
    std::optional<std::size_t> fill_quantities(const std::vector<SizeQuantity> &sizes,
                                               std::chrono::milliseconds limit) const;

    // Throws page::WaitTimeoutError when the button does not show within `limit`.
    void wait_for_continue_button(std::chrono::milliseconds limit) const;
    // Presses the continue button; false when the press failed. Throws like wait_for_continue_button.
    bool press_continue(std::chrono::milliseconds limit);
    // Answers the warning layer when one shows within `layer`; its confirm button is waited for up to
    // `confirm`.
    Layer answer_warning_layer(std::chrono::milliseconds layer, std::chrono::milliseconds confirm);
    // The text (trimmed, maybe empty) of a toast that shows within `limit`.
    std::optional<std::string> wait_for_toast(std::chrono::milliseconds limit);
    // Whether the payment area shows within `limit`.
    bool shows_payment_area(std::chrono::milliseconds limit);

    // Presses the deposit button; false when the press failed. Throws page::WaitTimeoutError when it
    // does not show within `limit`.
    bool press_deposit(std::chrono::milliseconds limit) const;
    bool shows_agreements(std::chrono::milliseconds limit) const;
    // Ticks every box of the agreements layer; throws when none shows within `limit`.
    void tick_agreements(std::chrono::milliseconds limit) const;
    // The layer's final button once it can be pressed; nothing at the limit.
    std::optional<webdriver::Element> final_button(std::chrono::milliseconds limit) const;

    // Reads the page once for the verdict.
    PaymentAnswer read_answer(const std::vector<std::string> &before = {}) const;
    // Watches for the verdict on the press just made: until `answer_limit` has passed, and on to
    // `busy_limit` while the page shows the site still working; `settle` between the readings. A
    // toast that `before` showed already is no answer. A browser that is gone throws.
    Verdict watch_verdict(const PaymentAnswer &before, std::chrono::milliseconds answer_limit,
                          std::chrono::milliseconds busy_limit, std::chrono::milliseconds settle) const;

    // What one poll of a wait read: the first match of each selector asked for.
    using Reading = std::map<std::string, page::FirstMatch, std::less<>>;

private:
    webdriver::Session &session() const { return m_lease.session(); }
    std::optional<webdriver::Element> present(const char *selector, std::chrono::milliseconds limit) const;
    webdriver::Element require_present(const char *selector, std::chrono::milliseconds limit) const;
    std::vector<webdriver::Element> require_all_present(const char *selector, std::chrono::milliseconds limit) const;
    Reading look(const std::vector<page::MatchQuery> &queries) const;
    // Reads `queries` once per poll until `decides` holds for a reading (which is returned) or `limit`
    // has passed. `carried` is the last reading of the wait just before, with nothing done to the page
    // since: it serves as this wait's first poll. `last` receives the last reading taken.
    std::optional<Reading> watch(std::chrono::milliseconds limit, const std::vector<page::MatchQuery> &queries,
                                 const std::function<bool(const Reading &)> &decides,
                                 std::optional<Reading> carried = std::nullopt, Reading *last = nullptr) const;
    std::optional<webdriver::Element> visible(const char *selector, std::chrono::milliseconds limit,
                                              std::optional<Reading> carried = std::nullopt) const;
    std::optional<webdriver::Element> clickable(const char *selector, std::chrono::milliseconds limit) const;
    template <typename Probe> auto poll(std::chrono::milliseconds limit, Probe probe) const -> decltype(probe());

    BrowserLease &m_lease;
    const Pause m_pause;
    const std::chrono::milliseconds m_poll_interval;
    // Between the continue press and the payment area: the last reading of a wait, handed on to the next
    // wait while nothing was done to the page.
    Reading m_last;
    std::optional<Reading> m_carried;
};
} // namespace vorn::site
