/*
 * Walks a browser tab through a product page to find out whether storage sale is offered and in
 * which sizes. fetch_detail checks the id and turns failures into ProductDetailError, collect sets
 * up session, lease and tab, and read_product_page runs the steps. The order matters: the brand
 * check comes first, then the sell button, the sell panel, a size option, the bottom sheet, the
 * storage request and last the labels, where a click opens what the next step waits for. Refusals
 * travel back as values with a message, broken browsers as exceptions. The storage request and the
 * labels are read from parsed page sources, not from live elements.
 */
#include "site/product_detail_service.h"

#include "browser/browser_lease.h"
#include "browser/browser_manager.h"
#include "browser/poll.h"
#include "browser/scoped_tab.h"
#include "browser/webdriver_client.h"
#include "platform/logger.h"
#include "site/html_document.h"
#include "site/page_helpers.h"
#include "site/site.h"

namespace vorn
{
// An empty panel shell does not count as ready: at least one size option must be inside it. The
// class names repeat SELL_PANEL_SELECTOR and SIZE_OPTION_SELECTOR, so a change there has to be
// made here too.
const char *const ProductDetailService::SELL_PANEL_READY_SCRIPT =
    "var panel = document.querySelector('.layer-detail-size-select-content');"
    "return document.readyState === 'complete' && panel !== null"
    " && panel.querySelector('.select_option_picker') !== null;";

// The null steps let a page without a sheet answer false instead of throwing. A sheet whose
// content has no button yet also counts as not ready, because has_storage_request_button looks at
// the buttons once and does not wait.
const char *const ProductDetailService::BOTTOM_SHEET_READY_SCRIPT =
    "var sheet = document.querySelector('.bottom-sheet__container');"
    "var content = sheet === null ? null : sheet.querySelector('.bottom-sheet__content');"
    "return document.readyState === 'complete' && content !== null && content.querySelector('button') !== null;";

namespace
{
using webdriver::By;
using webdriver::Element;

const char *const DOCUMENT_COMPLETE_SCRIPT = "return document.readyState === 'complete';";
// A page without a body gives an empty string, so the search for the brand mark still has text to
// work on.
const char *const BODY_HTML_SCRIPT = "return document.body === null ? '' : document.body.innerHTML;";
const char *const BRAND_DELIVERY_MARK = "브랜드배송";
// Written without a blank because has_storage_request_button removes the blanks from the page's
// text before comparing.
const char *const STORAGE_REQUEST_TEXT = "보관신청";

const Logger &service_log()
{
    // Built on the first call, which keeps it clear of the initialization order of globals in
    // other source files.
    static const Logger log = setup_logger("vorn.application.product_detail_service");
    return log;
}

std::string utf8(const QString &text) { return text.toStdString(); }

const char *python_bool(bool value) { return value ? "True" : "False"; }

// For the log: the labels 250 and 260 give ['250', '260'], and an empty list gives [].
std::string list_text(const QStringList &labels)
{
    std::string text = "[";
    for (qsizetype i = 0; i < labels.size(); ++i)
    {
        if (i > 0)
            text += ", ";
        text += "'" + utf8(labels[i]) + "'";
    }
    return text + "]";
}

// A check that meets a browser that is gone, or a tab that someone closed, will never succeed;
// waiting out its time limit would only turn the failure into a wrong answer about the product.
bool is_hopeless(const std::exception &error)
{
    // The pointer form of dynamic_cast yields null for errors of other kinds, so anything that is
    // not a WebDriverError counts as worth another try.
    const auto *webdriver_error = dynamic_cast<const webdriver::WebDriverError *>(&error);
    return webdriver_error != nullptr && (webdriver::is_browser_gone(*webdriver_error) ||
                                          dynamic_cast<const webdriver::NoSuchWindowError *>(&error) != nullptr);
}

// Opens the detail tab with the log lines of this service.
std::optional<OpenedTab> open_detail_tab(webdriver::Session &session)
{
    const auto &log = service_log();
    std::optional<OpenedTab> tab = open_own_tab(session, "window.open('about:blank','_vorn_detail');");
    if (tab && tab->opening == TabOpening::new_window)
        VLOG_INFO(log, "[ProductDetailService] New tab opened via modern API, handle={}", tab->handle);
    else if (tab)
        VLOG_INFO(log, "[ProductDetailService] New tab opened via JavaScript, handle={}", tab->handle);
    else
    {
        VLOG_WARNING(log, "[ProductDetailService] Failed to open new tab");
        VLOG_WARNING(log, "[ProductDetailService] Failed to open detail tab, using main window");
    }
    // No tab is not an error at this point: the empty optional goes back to ScopedTab instead of
    // an exception.
    return tab;
}
} // namespace

// An empty origin is replaced here once, so the page addresses can be built from m_origin without
// a further test.
ProductDetailService::ProductDetailService(BrowserManager &browser, ProductDetailTimings timings, std::string origin)
    : m_browser(browser), m_timings(timings), m_origin(origin.empty() ? site::SITE_ORIGIN() : std::move(origin))
{}

// Same path as fetch_detail, with the result converted afterwards; its ProductDetailError passes
// through unchanged.
ProductDetailResult ProductDetailService::fetch(const QString &product_id)
{
    return ProductDetailResult::from_domain(fetch_detail(product_id));
}

ProductDetailInfo ProductDetailService::fetch_detail(const QString &product_id)
{
    const auto &log = service_log();
    // The trimmed id is used from here on. An id of nothing but blanks fails as empty, and it does
    // so outside the try block, so it is not logged a second time as an unexpected error.
    const QString id = product_id.trimmed();
    if (id.isEmpty())
    {
        VLOG_ERROR(log, "[ProductDetailService] Product ID is empty");
        throw ProductDetailError(EMPTY_PRODUCT_ID_MESSAGE);
    }
    try
    {
        ProductDetailInfo info = collect(id);
        VLOG_INFO(log, "[ProductDetailService] Collection completed for product_id={}, available={}, sizes={}",
                  utf8(id), python_bool(info.is_available()), info.sizes().size());
        return info;
    }
    catch (const std::exception &error)
    {
        VLOG_ERROR(log, "[ProductDetailService] Unexpected error for product_id={}: {}\n{}", utf8(id), error.what(),
                   describe_exception(error));
        // The message of the failure survives, its type does not: callers have a single exception
        // type to handle.
        throw ProductDetailError(error.what());
    }
    catch (...)
    {
        // Has to be called inside the handler, since the exception counts as current only while it
        // is being handled.
        const std::string description = describe_current_exception();
        VLOG_ERROR(log, "[ProductDetailService] Unexpected error for product_id={}: {}", utf8(id), description);
        throw ProductDetailError(description);
    }
}

ProductDetailInfo ProductDetailService::collect(const QString &product_id)
{
    const auto driver = m_browser.get_driver();
    webdriver::Session &session = *driver;
    // Held for every command of the fetch; given up only while a wait sleeps between its checks.
    BrowserLease lease(session, {});
    // Declared after the lease and therefore destroyed before it, on a return as well as on an
    // exception: the tab is dealt with while the lease object still exists. Swapping the two
    // declarations would break that.
    const ScopedTab tab(lease, ScopedTab::Opener(&open_detail_tab));
    return read_product_page(session, lease, product_id);
}

// Reasons for not offering storage sale come back as a result; exceptions are left for
// fetch_detail to convert.
ProductDetailInfo ProductDetailService::read_product_page(webdriver::Session &session, BrowserLease &lease,
                                                          const QString &product_id)
{
    const auto &log = service_log();
    session.navigate(site::product_url(utf8(product_id), m_origin));

    // Asked before the sell button wait, so that a brand item gets its own reason and not the one
    // about a missing button.
    if (is_brand_delivery(session, lease))
        return ProductDetailInfo::create_error(product_id, QString::fromUtf8(BRAND_DELIVERY_MESSAGE));

    // Serves as the page load wait; the element found is dropped, and click_sell_button looks the
    // button up again with its own limit.
    if (!wait_clickable(session, lease, SELL_BUTTON_SELECTOR, m_timings.product_page_load))
    {
        VLOG_ERROR(log, "[ProductDetailService] 판매 button not found or not clickable");
        return ProductDetailInfo::create_error(product_id, QString::fromUtf8(NO_SELL_BUTTON_MESSAGE));
    }

    StorageSaleStatus status = storage_sale_status(session, lease);
    std::vector<ProductSize> sizes;
    sizes.reserve(static_cast<std::size_t>(status.labels.size()));
    // as_const keeps the loop from detaching the implicitly shared Qt list, which could copy it.
    for (const auto &label : std::as_const(status.labels))
        sizes.emplace_back(label);
    if (status.available && !sizes.empty())
        return ProductDetailInfo::create_available(product_id, std::move(sizes));
    // A refusal from storage_sale_status carries a message and no labels, so the size list is
    // empty here.
    return ProductDetailInfo::create_unavailable(product_id, status.message.value_or(QString()), std::move(sizes));
}

// True means the mark was seen. False also covers a check that timed out or failed, in which case
// the fetch goes on to the sell button.
bool ProductDetailService::is_brand_delivery(webdriver::Session &session, BrowserLease &lease)
{
    const auto &log = service_log();
    try
    {
        const bool complete = wait_ready(session, lease, DOCUMENT_COMPLETE_SCRIPT, m_timings.brand_delivery_check);
        // Thrown for the handler below, so that a slow page is logged and passed over like a
        // failed script.
        if (!complete)
            throw page::WaitTimeoutError("문서 로드가 제한 시간 안에 끝나지 않았습니다");
        // The search runs over the markup, so the mark also counts inside attributes and hidden
        // elements.
        const Json body = session.execute_script(BODY_HTML_SCRIPT);
        if (body.is_string() && body.get<std::string>().find(BRAND_DELIVERY_MARK) != std::string::npos)
        {
            VLOG_INFO(log, "[ProductDetailService] Brand delivery indicator found in page HTML");
            VLOG_WARNING(log, "[ProductDetailService] Brand delivery item detected (브랜드배송)");
            return true;
        }
    }
    catch (const std::exception &error)
    {
        // Without the lease no further command may be sent; the failure ends the fetch instead.
        if (!lease.is_held() || is_hopeless(error))
            throw;
        VLOG_WARNING(log, "[ProductDetailService] Error checking for brand delivery: {}\n{}", error.what(),
                     describe_exception(error));
    }
    return false;
}

// Runs the steps in order and stops at the first that fails; that step decides the message the
// user reads.
ProductDetailService::StorageSaleStatus ProductDetailService::storage_sale_status(webdriver::Session &session,
                                                                                  BrowserLease &lease)
{
    const auto &log = service_log();
    // The values follow the field order of StorageSaleStatus: labels, message, available.
    // Reordering the struct means changing this line and the final return.
    const auto fail = [](const char *message) { return StorageSaleStatus{{}, QString::fromUtf8(message), false}; };

    if (!click_sell_button(session, lease))
        return fail(NO_SELL_BUTTON_MESSAGE);
    if (!wait_for_sell_panel(session, lease))
        return fail(SELL_PANEL_FAILED_MESSAGE);
    if (!click_first_size_option(session, lease))
        return fail(NO_SIZE_OPTION_MESSAGE);

    // Must follow the click on a size option. Unlike the sell panel, the sheet gets a single wait.
    if (!wait_ready(session, lease, BOTTOM_SHEET_READY_SCRIPT, m_timings.storage_panel_load))
    {
        VLOG_ERROR(log, "[ProductDetailService] Storage button panel failed to load (timeout)");
        return fail(NO_BOTTOM_SHEET_MESSAGE);
    }
    VLOG_INFO(log, "[ProductDetailService] Storage button panel loaded successfully");

    // A snapshot of the page at this moment, which is why the wait for the sheet's buttons has to
    // come first. Later changes do not show in it; extract_size_labels takes a snapshot of its
    // own.
    const html::HtmlDocument page(session.page_source());
    if (!has_storage_request_button(page))
    {
        VLOG_WARNING(log, "[ProductDetailService] Storage sale button not found");
        return fail(NO_STORAGE_SALE_MESSAGE);
    }
    VLOG_INFO(log, "[ProductDetailService] Storage sale button found");

    // Read after the storage request has been found, so a product without that button is reported
    // without sizes.
    QStringList labels = extract_size_labels(session, lease);
    VLOG_INFO(log, "[ProductDetailService] Extracted {} sizes: {}", labels.size(), list_text(labels));
    if (labels.isEmpty())
    {
        VLOG_WARNING(log, "[ProductDetailService] No sizes extracted");
        return fail(NO_SIZE_LABELS_MESSAGE);
    }
    VLOG_INFO(log, "[ProductDetailService] Product is available for storage sale");
    return StorageSaleStatus{std::move(labels), std::nullopt, true};
}

bool ProductDetailService::click_sell_button(webdriver::Session &session, BrowserLease &lease)
{
    const auto &log = service_log();
    // Looked up afresh, because the element from the earlier wait was not kept.
    const auto button = wait_clickable(session, lease, SELL_BUTTON_SELECTOR, m_timings.button_click);
    if (!button)
    {
        VLOG_ERROR(log, "[ProductDetailService] Sell button not found or not clickable");
        return false;
    }
    // Read before the click, which may change the page. The text goes to the log alone; a button
    // without it is clicked all the same.
    if (const auto texts = button->find_elements(By::css, SELL_BUTTON_TEXT_SELECTOR); !texts.empty())
    {
        VLOG_INFO(log, "[ProductDetailService] Found sell button with text: '{}'",
                  utf8(normalize_text(QString::fromStdString(texts.front().text()))));
    }
    if (!page::safe_click(*button))
    {
        VLOG_ERROR(log, "[ProductDetailService] Failed to click sell button");
        VLOG_WARNING(log, "[ProductDetailService] Sell button not found or not clickable");
        return false;
    }
    VLOG_INFO(log, "[ProductDetailService] Sell button clicked successfully");
    VLOG_INFO(log, "[ProductDetailService] Sell button clicked successfully");
    return true;
}

// Two waits with the same script, the second twice as long: with the default limit of 15 s a panel
// that stays away costs 15 + 30 = 45 s before false comes back.
bool ProductDetailService::wait_for_sell_panel(webdriver::Session &session, BrowserLease &lease)
{
    const auto &log = service_log();
    if (wait_ready(session, lease, SELL_PANEL_READY_SCRIPT, m_timings.sell_panel_load))
    {
        VLOG_INFO(log, "[ProductDetailService] Sell panel loaded successfully");
        return true;
    }
    // The site renders the panel on the client, which can take far longer on a slow machine.
    VLOG_WARNING(log, "[ProductDetailService] Initial sell panel wait timed out, waiting longer for CSR completion");
    if (wait_ready(session, lease, SELL_PANEL_READY_SCRIPT, 2 * m_timings.sell_panel_load))
    {
        VLOG_INFO(log, "[ProductDetailService] Sell panel loaded successfully after extended wait");
        return true;
    }
    VLOG_ERROR(log, "[ProductDetailService] Sell panel failed to load after extended wait");
    return false;
}

// Any option will do, as the click serves to bring up the bottom sheet; the labels are later read
// from the whole list, not from the option clicked.
bool ProductDetailService::click_first_size_option(webdriver::Session &session, BrowserLease &lease)
{
    const auto &log = service_log();
    const auto options =
        poll({.lease = &lease}, m_timings.button_click, m_timings.poll_interval,
             [&]() -> std::optional<std::vector<Element>> {
                 auto found = session.find_elements(By::css, SIZE_OPTION_SELECTOR);
                 VLOG_DEBUG(log, "[ProductDetailService] Found {} layout option candidates", found.size());
                 // An empty list is turned into nullopt to ask for another check; returned as it
                 // is, it would make a filled optional and end the wait with nothing to click.
                 if (found.empty())
                     return std::nullopt;
                 return found;
             });

    bool clicked = false;
    if (!options)
    {
        VLOG_ERROR(log, "[ProductDetailService] Layout options not found within timeout");
    }
    else
    {
        // Goes through the options in page order until one takes the click. If option 0 refuses
        // and option 1 accepts, the loop ends there and option 2 is left alone.
        for (std::size_t index = 0; index < options->size() && !clicked; ++index)
        {
            clicked = page::safe_click((*options)[index]);
            if (clicked)
                VLOG_INFO(log, "[ProductDetailService] Layout option {} clicked successfully", index);
            else
                VLOG_WARNING(log, "[ProductDetailService] Failed to click layout option {}", index);
        }
        if (!clicked)
            VLOG_ERROR(log, "[ProductDetailService] Failed to click any layout option");
    }
    // Shared exit for both failures: no options in time, and options of which none could be
    // clicked.
    if (!clicked)
    {
        VLOG_WARNING(log, "[ProductDetailService] No layout options found or clickable");
        return false;
    }
    VLOG_INFO(log, "[ProductDetailService] First layout option clicked successfully");
    return true;
}

QStringList ProductDetailService::extract_size_labels(webdriver::Session &session, BrowserLease &lease)
{
    // The commas make this a CSS list in which one match is enough. The bottom sheet, for which
    // storage_sale_status has already waited, can therefore end the wait by itself.
    const std::string any_size_element =
        std::string(SIZE_OPTION_SELECTOR) + ", " + BOTTOM_SHEET_SELECTOR + ", " + PRODUCT_WARNING_SELECTOR;
    const bool ready = poll({.lease = &lease}, m_timings.size_elements_ready, m_timings.poll_interval,
                            [&] { return !session.find_elements(By::css, any_size_element).empty(); });
    // Running out of time is not a failure here: the page is read as it stands, and an empty list
    // of labels becomes NO_SIZE_LABELS_MESSAGE in the caller.
    if (!ready)
        VLOG_WARNING(service_log(), "[ProductDetailService] Size elements ready check timed out");
    const html::HtmlDocument page(session.page_source());
    return read_size_labels(page);
}

std::optional<Element> ProductDetailService::wait_clickable(webdriver::Session &session, BrowserLease &lease,
                                                            const char *selector, std::chrono::milliseconds timeout)
{
    // The page helpers' clickable test, with the lease given up between checks.
    try
    {
        return poll({.lease = &lease}, timeout, m_timings.poll_interval, [&]() -> std::optional<Element> {
            // An absent element means "not yet" and leads to another check, as does one that is
            // hidden or disabled. One that goes stale between being found and being tested ends
            // the wait through the outer handler, with the same empty result as a timeout.
            try
            {
                Element element = session.find_element(By::css, selector);
                if (element.is_displayed() && element.is_enabled())
                    return element;
            }
            catch (const webdriver::NoSuchElementError &)
            {}
            return std::nullopt;
        });
    }
    catch (const webdriver::StaleElementReferenceError &)
    {
        return std::nullopt;
    }
}

bool ProductDetailService::wait_ready(webdriver::Session &session, BrowserLease &lease, const char *script,
                                      std::chrono::milliseconds timeout)
{
    // The page helpers' rendering test, with the lease given up between checks.
    return poll({.lease = &lease}, timeout, m_timings.poll_interval, [&] {
        try
        {
            return is_truthy(session.execute_script(script));
        }
        catch (const std::exception &error)
        {
            // The bare throw keeps the error's own type, which is_brand_delivery examines again
            // with is_hopeless.
            if (is_hopeless(error))
                throw;
            // A page in the middle of rendering throws from scripts that expect it finished.
            return false;
        }
    });
}

QString ProductDetailService::normalize_text(const QString &text)
{
    // NFC joins Hangul that arrives as separate letters into whole syllables, the form in which
    // STORAGE_REQUEST_TEXT is written; without it the two would look alike and still not match.
    return text.simplified().normalized(QString::NormalizationForm_C);
}

bool ProductDetailService::has_storage_request_button(const html::HtmlDocument &page)
{
    const auto &log = service_log();
    const auto container = page.select_first(BOTTOM_SHEET_SELECTOR);
    if (!container)
    {
        VLOG_WARNING(log, "[ProductDetailService] No bottom sheet container found");
        return false;
    }
    // Searched within the container just found, so content or buttons elsewhere on the page do not
    // count.
    const auto content = page.select_first(*container, BOTTOM_SHEET_CONTENT_SELECTOR);
    if (!content)
    {
        VLOG_WARNING(log, "[ProductDetailService] No .bottomsheet__content found in open layer");
        return false;
    }
    const QString wanted = QString::fromUtf8(STORAGE_REQUEST_TEXT);
    const auto buttons = page.select(*content, "button");
    for (std::size_t index = 0; index < buttons.size(); ++index)
    {
        // The try block covers one button, so an error there is logged and the next button is
        // still examined.
        try
        {
            for (const auto &paragraph : page.select(buttons[index], "p"))
            {
                QString text = normalize_text(QString::fromStdString(paragraph.raw_text()));
                // Lets the site break the words as it likes: "보관 신청", or the two words on separate
                // lines, becomes "보관신청". Since contains is used, longer text around the words
                // matches as well.
                text.remove(QLatin1Char(' '));
                if (text.contains(wanted))
                {
                    VLOG_INFO(log, "[ProductDetailService] Match found! Button {} contains '보관신청'", index);
                    return true;
                }
            }
        }
        catch (const std::exception &error)
        {
            VLOG_WARNING(log, "[ProductDetailService] Error inspecting storage button {}: {}\n{}", index, error.what(),
                         describe_exception(error));
        }
    }
    VLOG_WARNING(log, "[ProductDetailService] No storage sale button found after checking all buttons");
    return false;
}

QStringList ProductDetailService::read_size_labels(const html::HtmlDocument &page)
{
    const auto options = page.select(SIZE_OPTION_SELECTOR);
    QStringList labels;
    QStringList seen; // lower-case forms of the labels kept
    for (const auto &option : options)
    {
        std::string text;
        // The source is chosen by which element exists, not by what it holds: an option whose size
        // element is blank is dropped below, without a look at the fallback.
        if (const auto size = page.select_first(option, SIZE_TEXT_SELECTOR))
            text = size->text();
        else if (const auto lookup = page.select_first(option, SIZE_TEXT_FALLBACK_SELECTOR))
            text = lookup->text();
        else
        {
            // Trimmed before the cut, as a leading line break would otherwise leave an empty first
            // line. "\n260 \n120,000원" becomes "260 \n120,000원", then "260". Without a line break,
            // find gives npos and the whole text is taken. The named string keeps the memory
            // behind the view alive.
            const std::string own = html::trim_text(option.raw_text());
            text = html::trim_text(std::string_view(own).substr(0, own.find('\n')));
        }
        const QString label = QString::fromStdString(text);
        if (label.trimmed().isEmpty())
            continue;
        // The lower-case form serves the comparison alone; the first spelling stays, so "XL"
        // followed by "xl" gives "XL".
        const QString folded = label.toLower();
        if (seen.contains(folded))
            continue;
        seen.append(folded);
        labels.append(label);
    }
    VLOG_INFO(service_log(), "[ProductDetailService] Extracted {} unique sizes from {} total elements", labels.size(),
              options.size());
    return labels;
}
} // namespace vorn
