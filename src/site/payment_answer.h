#pragma once

#include "browser/webdriver_client.h"

#include <optional>
#include <string>
#include <vector>

// What the storage-sale form shows after its final payment press: the site's verdict is read where the
// site puts it, never from a word anywhere in the page.
namespace vorn::site
{
// The word of the site's confirmation.
inline constexpr const char *COMPLETION_WORD = "완료";

// Where a text does not count as the site's verdict: toasts, alerts, live regions, dialogs and layers
// speak of other things (a refusal toast may well say "결제가 완료되지 않았습니다.").
inline constexpr const char *NOT_A_VERDICT =
    "#toast, .toast, [role='alert'], [role='alertdialog'], [role='status'], [aria-live], dialog, "
    "[class*='layer'], [class*='modal'], [class*='popup'], [class*='snackbar']";

// Signs that the site is still working on the press: a busy or disabled final button, a spinner.
inline constexpr const char *PAYMENT_BUSY_SIGNS =
    "[aria-busy='true'], div.bottom-button[aria-disabled='true'], div.bottom-button[disabled], "
    "div.bottom-button.disabled, [role='progressbar'], .spinner, .loading";

// The site's toast, shown.
inline constexpr const char *PAYMENT_TOAST = "div#toast.toast.show";

struct PaymentAnswer
{
    // The shown texts outside toasts, alerts and layers that hold the completion word, do not deny it
    // ("완료되지 않았습니다", "미완료") and were not among `before` (each element's text as the element
    // text command gives it).
    std::vector<std::string> completion_texts;
    // The text of a shown toast, trimmed; nothing without one.
    std::optional<std::string> toast;
    // Whether the page shows that the site is still working.
    bool busy = false;

    // The site confirmed: a completion text appeared that was not there before the press.
    bool confirmed() const { return !completion_texts.empty(); }
};

// Reads the page once. `before` is what a reading just before the press gave as completion_texts, so
// that a "완료" the page showed all along (a step bar, a product note) is never taken for the answer.
// WebDriver errors reach the caller; an answer of the wrong shape throws std::runtime_error.
PaymentAnswer read_payment_answer(webdriver::Session &session, const std::vector<std::string> &before = {});
} // namespace vorn::site
