/*
 * Works a web page's size and quantity form through a WebDriver session, from filling in the rows
 * to reading the answer to the final press. Waiting is done by polling: poll repeats a probe until
 * it yields something or the limit passes, and watch uses it to take readings of several selectors
 * and test them with a predicate. m_last and m_carried hand the final reading of one wait to the
 * next, so press_continue, answer_warning_layer, wait_for_toast and shows_payment_area build on
 * each other in that order. Steps that need an element throw page::WaitTimeoutError when it does
 * not turn up, while questions about optional parts give an empty or false result.
 */
#include "site/inventory_form.h"

#include "site/page_helpers.h"

#include <QString>

#include <fmt/format.h>

#include <algorithm>

namespace vorn::site
{
namespace
{
using Clock = std::chrono::steady_clock;
using webdriver::By;
using webdriver::Element;
using Reading = InventoryForm::Reading;

const char *const BODY = "body";
const char *const SIZE_ROWS = "div.inventory_size_item";
const char *const SIZE_LABEL = "div.size";
const char *const QUANTITY_INPUT = "input.counter_quantity_input";
const char *const CONTINUE_BUTTON = "div.complete_btn_box";
const char *const WARNING_LAYER = "div.layer-product-warning";
const char *const EXAMPLES = "div.examples";
const char *const EXAMPLE_CHECKBOXES = "div.example_box div.checkbox_item";
const char *const EXAMPLES_CONFIRM = "div.layer-product-warning div.bottom-button-container button";
const char *const PLAIN_CONFIRM = "div.layer-product-warning div.layer_bottom div.button_box button";
const char *const TOAST = PAYMENT_TOAST;
const char *const PAYMENT_AREA = "div.order-agreements-button";
const char *const DEPOSIT_BUTTON = "div.order-agreements-button button";
const char *const AGREEMENTS_LAYER = "div.layer-order-continue-agreements";
const char *const AGREEMENT_CHECKBOXES = "div.layer-order-continue-agreements div.title-description-checkbox";
const char *const AGREEMENTS_BOTTOM_BUTTON = "div.bottom-button";

// The value goes in as a script argument, never into the script text.
const char *const SET_QUANTITY_SCRIPT = R"JS(
var field = arguments[0];
field.value = arguments[1];
field.dispatchEvent(new Event('input', {bubbles: true}));
field.dispatchEvent(new Event('change', {bubbles: true}));
)JS";

// The size rows with what the filling decides on, in one round trip: each row's label text (null
// without a label element) and its quantity field (null without one), both by the row's first match.
const std::string &read_size_rows_script()
{
    static const std::string script = page::script_with_element_rules("rowSelector, labelSelector, fieldSelector", R"JS(
  return Array.prototype.map.call(document.querySelectorAll(rowSelector), function (row) {
    var label = row.querySelector(labelSelector);
    return {'row': row, 'label': label ? text(label) : null, 'field': row.querySelector(fieldSelector)};
  });)JS");
    return script;
}

// Going through QString also trims white space outside ASCII.
std::string trimmed(const std::string &text) { return QString::fromStdString(text).trimmed().toStdString(); }

std::string lowered(const std::string &text) { return QString::fromStdString(text).toLower().toStdString(); }

// The g format drops trailing zeros: 1500 ms reads "1.5" and 2000 ms reads "2".
std::string seconds_text(std::chrono::milliseconds duration)
{
    return fmt::format("{:g}", static_cast<double>(duration.count()) / 1000.0);
}

[[noreturn]] void wait_timed_out(const char *selector, std::chrono::milliseconds limit)
{
    throw page::WaitTimeoutError(fmt::format("no element matched '{}' within {} s", selector, seconds_text(limit)));
}

// One size row of the form as a single page script reads it: the row, the text of its first label
// element (nothing without one) and its first quantity field (nothing without one).
struct SizeRow
{
    Element row;
    std::optional<std::string> label;
    std::optional<Element> field;
};

// Throws std::runtime_error when the answer is no list or a row has no "row" entry. A missing
// label or field is normal and leaves that member empty. Quoted answers are cut to 200 bytes to
// keep the messages short.
std::vector<SizeRow> read_size_rows(webdriver::Session &driver)
{
    const Json answer =
        driver.execute_script(read_size_rows_script(), Json::array({SIZE_ROWS, SIZE_LABEL, QUANTITY_INPUT}));
    if (!answer.is_array())
        throw std::runtime_error("the form gave no list of size rows but " + answer.dump().substr(0, 200));
    // shared_from_this needs a session that is already owned by a shared_ptr.
    const auto session = driver.shared_from_this();
    std::vector<SizeRow> rows;
    for (const Json &each : answer)
    {
        if (!each.is_object() || !each.contains("row"))
            throw std::runtime_error("the form gave an unreadable size row: " + each.dump().substr(0, 200));
        SizeRow row{webdriver::element_from_json(session, each["row"]), std::nullopt, std::nullopt};
        if (const auto label = each.find("label"); label != each.end() && label->is_string())
            row.label = label->get<std::string>();
        if (const auto field = each.find("field"); field != each.end() && !field->is_null())
            row.field = webdriver::element_from_json(session, *field);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Lower-cased trimmed label -> row; rows without a label are left out, a later duplicate wins.
std::map<std::string, SizeRow> size_map_of(const std::vector<SizeRow> &rows)
{
    std::map<std::string, SizeRow> size_map;
    for (const SizeRow &row : rows)
    {
        if (!row.label)
            continue;
        // Keys are built the same way as in fill_quantities, so " XL " on the page and "xl" in the
        // request meet at "xl". Both sides must change together.
        const std::string label = lowered(trimmed(*row.label));
        if (label.empty())
            continue;
        size_map.insert_or_assign(label, row);
    }
    return size_map;
}

// Sets a row's quantity field by page script (typing as the fallback); a row without the field is
// left alone.
void set_quantity(webdriver::Session &driver, const SizeRow &row, int quantity)
{
    if (!row.field)
        return;
    const Element &field = *row.field;
    const std::string text = std::to_string(quantity);
    try
    {
        // Assigning a value by script fires no events of its own, so the script sends input and
        // change itself for page code that listens to them.
        driver.execute_script(SET_QUANTITY_SCRIPT, Json::array({field.to_json(), text}));
    }
    catch (const std::exception &)
    {
        // A failure of the fallback ends here too: the result of fill_quantities speaks only of
        // sizes without a row.
        try
        {
            field.clear();
            field.send_keys(text);
        }
        catch (const std::exception &)
        {}
    }
}

// Looks up one selector in a reading. An element absent from the page still has an entry, with an
// empty `element`; no entry at all means the caller's queries do not cover what its predicate asks
// for, which is a programming error and throws std::logic_error.
const page::FirstMatch &sight(const Reading &reading, std::string_view selector)
{
    const auto found = reading.find(selector);
    if (found == reading.end())
        throw std::logic_error(fmt::format("'{}' was not read", selector));
    return found->second;
}

// The predicate keeps only the pointer, so the selector must outlive it, as the constants above
// do.
std::function<bool(const Reading &)> shows(const char *selector)
{
    return [selector](const Reading &reading) {
        const page::FirstMatch &match = sight(reading, selector);
        return match.element.has_value() && match.displayed;
    };
}

std::function<bool(const Reading &)> shows_enabled(const char *selector)
{
    return [selector](const Reading &reading) {
        const page::FirstMatch &match = sight(reading, selector);
        return match.element.has_value() && match.displayed && match.enabled;
    };
}
} // namespace

InventoryForm::InventoryForm(BrowserLease &lease, Pause pause, std::chrono::milliseconds poll_interval)
    : m_lease(lease), m_pause(std::move(pause)), m_poll_interval(poll_interval)
{}

// Runs the probe at least once, even with a limit of zero, and returns its first result that tests
// true, or an empty one at the limit. Exceptions from the probe pass through and end the wait.
template <typename Probe>
auto InventoryForm::poll(std::chrono::milliseconds limit, Probe probe) const -> decltype(probe())
{
    const auto deadline = Clock::now() + limit;
    while (true)
    {
        if (auto found = probe())
            return found;
        const auto now = Clock::now();
        if (now >= deadline)
            return {};
        // The last pause is cut to the time left: with a 500 ms interval and 120 ms remaining it
        // asks for 120 ms, after which the probe gets one more try. Rounding up keeps a remainder
        // below one millisecond from becoming a pause of zero.
        m_pause(std::min(m_poll_interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
}

// Asks only whether the element is in the page, shown or not; visible and clickable are the
// stricter waits.
std::optional<Element> InventoryForm::present(const char *selector, std::chrono::milliseconds limit) const
{
    return poll(limit, [&]() -> std::optional<Element> {
        auto found = session().find_elements(By::css, selector);
        if (found.empty())
            return std::nullopt;
        return found.front();
    });
}

Element InventoryForm::require_present(const char *selector, std::chrono::milliseconds limit) const
{
    auto found = present(selector, limit);
    if (!found)
        wait_timed_out(selector, limit);
    return *found;
}

// The wait ends with the first non-empty answer, so the list holds what matched at that moment and
// is never empty.
std::vector<Element> InventoryForm::require_all_present(const char *selector, std::chrono::milliseconds limit) const
{
    auto found = poll(limit, [&]() -> std::optional<std::vector<Element>> {
        auto all = session().find_elements(By::css, selector);
        if (all.empty())
            return std::nullopt;
        return all;
    });
    if (!found)
        wait_timed_out(selector, limit);
    return std::move(*found);
}

// Pairs matches with queries by position and files them under the selector; of two queries with
// the same selector the later one stays.
Reading InventoryForm::look(const std::vector<page::MatchQuery> &queries) const
{
    std::vector<page::FirstMatch> matches = page::read_first_matches(session(), queries);
    Reading reading;
    for (std::size_t i = 0; i < queries.size(); ++i)
        reading.insert_or_assign(queries[i].selector, std::move(matches[i]));
    return reading;
}

// Polls until `decides` accepts a reading. A `carried` reading stands in for the first look at the
// page, so with a limit of zero it is judged without any new read. `last` receives every reading,
// accepted or not, which leaves the caller the final one when the wait runs out.
std::optional<Reading> InventoryForm::watch(std::chrono::milliseconds limit,
                                            const std::vector<page::MatchQuery> &queries,
                                            const std::function<bool(const Reading &)> &decides,
                                            std::optional<Reading> carried, Reading *last) const
{
    return poll(limit, [&]() -> std::optional<Reading> {
        Reading reading = carried ? std::move(*carried) : look(queries);
        // A moved-from optional still counts as filled; without the reset each later poll would
        // judge the emptied reading instead of looking again.
        carried.reset();
        const bool decided = decides(reading);
        if (last != nullptr)
            *last = reading;
        if (!decided)
            return std::nullopt;
        return reading;
    });
}

// A carried reading must include `selector`, otherwise sight throws.
std::optional<Element> InventoryForm::visible(const char *selector, std::chrono::milliseconds limit,
                                              std::optional<Reading> carried) const
{
    const auto reading = watch(limit, {{selector}}, shows(selector), std::move(carried));
    return reading ? sight(*reading, selector).element : std::nullopt;
}

std::optional<Element> InventoryForm::clickable(const char *selector, std::chrono::milliseconds limit) const
{
    const auto reading = watch(limit, {{selector}}, shows_enabled(selector));
    return reading ? sight(*reading, selector).element : std::nullopt;
}

void InventoryForm::wait_for_body(std::chrono::milliseconds limit) const { require_present(BODY, limit); }

void InventoryForm::reload(std::chrono::milliseconds body_limit) const
{
    // Elements found before a refresh go stale, so they have to be looked up again afterwards.
    session().refresh();
    require_present(BODY, body_limit);
}

// Returns the position in `sizes` of the first wanted size that has no row, or nothing when each
// one found its row. Entries before that position have been handled by then, and the ones after it
// are not tried. Throws when no size row appears within the limit.
std::optional<std::size_t> InventoryForm::fill_quantities(const std::vector<SizeQuantity> &sizes,
                                                          std::chrono::milliseconds limit) const
{
    // One script per poll reads the rows with their labels and fields.
    auto found = poll(limit, [&]() -> std::optional<std::vector<SizeRow>> {
        auto all = read_size_rows(session());
        if (all.empty())
            return std::nullopt;
        return all;
    });
    if (!found)
        wait_timed_out(SIZE_ROWS, limit);
    const std::vector<SizeRow> rows = std::move(*found);
    const auto size_map = size_map_of(rows);
    // Clears the whole form first, so a quantity left from earlier does not stay in a row that
    // `sizes` does not name.
    for (const SizeRow &row : rows)
        set_quantity(session(), row, 0);

    for (std::size_t position = 0; position < sizes.size(); ++position)
    {
        const SizeQuantity &size = sizes[position];
        // Nothing to order, and the row already stands at 0; such an entry is not reported as
        // missing either.
        if (size.quantity <= 0)
            continue;
        const SizeRow *row = nullptr;
        const std::string key = lowered(trimmed(size.size));
        if (!key.empty())
        {
            if (const auto it = size_map.find(key); it != size_map.end())
                row = &it->second;
        }
        // The index counts from 1 and is used only when the label finds no row. With five rows, 5
        // picks rows[4], while 0 and 6 pick nothing.
        if (row == nullptr && size.index && *size.index >= 1 && *size.index <= static_cast<int>(rows.size()))
            row = &rows[static_cast<std::size_t>(*size.index - 1)];
        if (row == nullptr)
            return position;
        set_quantity(session(), *row, size.quantity);
    }
    return std::nullopt;
}

void InventoryForm::wait_for_continue_button(std::chrono::milliseconds limit) const
{
    require_present(CONTINUE_BUTTON, limit);
}

// Forgets the readings of an earlier press, so that an old toast or payment area is not taken for
// the answer to this one.
bool InventoryForm::press_continue(std::chrono::milliseconds limit)
{
    m_last.clear();
    m_carried.reset();
    return page::safe_click(require_present(CONTINUE_BUTTON, limit));
}

// Gives `none` when no layer shows in time, `box_refused` when an example box cannot be clicked,
// `no_button` when the confirm button is not usable or its click fails, and `confirmed` after the
// click. A layer with examples that lists no checkbox in time throws.
InventoryForm::Layer InventoryForm::answer_warning_layer(std::chrono::milliseconds layer,
                                                         std::chrono::milliseconds confirm_limit)
{
    // Each poll after the press reads all that the rest of this stage decides on; a wait that runs out
    // hands its last reading on as the next wait's first poll. A click on the layer starts afresh.
    m_carried.reset();
    // Only the warning layer ends this wait. The toast and the payment area are read along with it
    // because the next waits start from them.
    const auto warning = watch(layer, {{WARNING_LAYER}, {EXAMPLES}, {TOAST, true}, {PAYMENT_AREA}},
                               shows(WARNING_LAYER), std::nullopt, &m_last);
    if (!warning)
    {
        // A toast that came up in the last poll of this wait is thereby still seen by
        // wait_for_toast, even if it has faded since.
        m_carried = std::move(m_last);
        return Layer::none;
    }
    std::optional<Element> confirm;
    // The reading that found the layer serves as the first poll. If it shows no examples, polling
    // goes on, so a layer counts as plain only once the full `layer` limit has passed.
    if (visible(EXAMPLES, layer, warning))
    {
        for (const Element &box : require_all_present(EXAMPLE_CHECKBOXES, layer))
        {
            // The layer is never confirmed with a box left unticked.
            if (!page::safe_click(box))
                return Layer::box_refused;
        }
        confirm = clickable(EXAMPLES_CONFIRM, confirm_limit);
    }
    else
    {
        confirm = clickable(PLAIN_CONFIRM, confirm_limit);
    }
    if (!confirm || !page::safe_click(*confirm))
        return Layer::no_button;
    return Layer::confirmed;
}

// Starts from the reading that answer_warning_layer left when no layer came, otherwise from a
// fresh one. Its own last reading stays in m_last for shows_payment_area.
std::optional<std::string> InventoryForm::wait_for_toast(std::chrono::milliseconds limit)
{
    std::optional<Reading> carried = std::move(m_carried);
    m_carried.reset();
    const auto toast = watch(limit, {{TOAST, true}, {PAYMENT_AREA}}, shows(TOAST), std::move(carried), &m_last);
    if (!toast)
        return std::nullopt;
    return trimmed(sight(*toast, TOAST).text);
}

// Uses up m_last as its first poll, so one of the waits that fill it must come before each call;
// an emptied reading has no entry for the payment area and makes sight throw.
bool InventoryForm::shows_payment_area(std::chrono::milliseconds limit)
{
    return visible(PAYMENT_AREA, limit, std::move(m_last)).has_value();
}

// Waits for the button to be present, not for it to be enabled; the result is that of the click.
bool InventoryForm::press_deposit(std::chrono::milliseconds limit) const
{
    return page::safe_click(require_present(DEPOSIT_BUTTON, limit));
}

bool InventoryForm::shows_agreements(std::chrono::milliseconds limit) const
{
    return visible(AGREEMENTS_LAYER, limit).has_value();
}

// Presses the boxes in page order; if none is there by the limit, the wait throws.
void InventoryForm::tick_agreements(std::chrono::milliseconds limit) const
{
    for (const Element &box : require_all_present(AGREEMENT_CHECKBOXES, limit))
        box.pointer_click();
}

// Hands the button back unpressed, once it is both displayed and enabled; the press is up to the
// caller.
std::optional<Element> InventoryForm::final_button(std::chrono::milliseconds limit) const
{
    return clickable(AGREEMENTS_BOTTOM_BUTTON, limit);
}

// watch_verdict compares against such an answer, so it has to be taken before the final press.
PaymentAnswer InventoryForm::read_answer(const std::vector<std::string> &before) const
{
    return read_payment_answer(session(), before);
}

// Call it right after the press, since its limits count from entry. It returns `confirmed`,
// `refused` with the toast's text, or a default Verdict when time runs out with neither.
InventoryForm::Verdict InventoryForm::watch_verdict(const PaymentAnswer &before, std::chrono::milliseconds answer_limit,
                                                    std::chrono::milliseconds busy_limit,
                                                    std::chrono::milliseconds settle) const
{
    // A toast of the clicks before the press may still be fading: it is no answer to the press.
    std::optional<std::string> earlier_toast = before.toast;
    const auto pressed = Clock::now();
    const auto answer_end = pressed + answer_limit;
    // With an answer limit of 10 s and a busy limit of 30 s, an idle page is given up after 10 s
    // and a working one after 30 s. The maximum keeps a shorter busy limit from cutting the normal
    // wait.
    const auto busy_end = pressed + std::max(answer_limit, busy_limit);
    while (true)
    {
        // Set anew each round, so a read that fails after answer_end counts as not busy and ends
        // the watch.
        bool busy = false;
        try
        {
            const PaymentAnswer answer = read_payment_answer(session(), before.completion_texts);
            // Tested first, so a confirmation wins over a toast in the same reading.
            if (answer.confirmed())
                return {Verdict::Kind::confirmed, {}};
            // Once the old toast has gone or changed it is forgotten for good. If "A" stood before
            // the press and the readings give "A", nothing, "A", the third counts as a new toast
            // although the text is the same.
            if (answer.toast != earlier_toast)
                earlier_toast.reset();
            // The site's refusal comes with its answer: not while the page still shows it is working.
            if (answer.toast && !earlier_toast && !answer.busy)
                return {Verdict::Kind::refused, *answer.toast};
            busy = answer.busy;
        }
        catch (const webdriver::WebDriverError &error)
        {
            // Without a browser no later read can succeed, so this error goes to the caller; other
            // driver errors just cost one round.
            if (webdriver::is_browser_gone(error))
                throw;
        }
        catch (const std::runtime_error &)
        {
            // An answer of the wrong shape is a failed read like any other.
        }
        const auto now = Clock::now();
        if (now >= answer_end && !(busy && now < busy_end))
            break;
        // This pause is not cut to the time left, so the watch can outlast its limit by about one
        // `settle` plus the last read.
        m_pause(settle);
    }
    return {};
}
} // namespace vorn::site
