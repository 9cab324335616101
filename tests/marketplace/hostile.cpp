/*
 * Builds markup and card data that are meant to disturb whatever reads the shop's pages, so that a
 * test can see how it copes. hostile_markup joins the kinds of HTML that the settings switch on
 * and returns an empty text when none is. make_cards_hostile works on the JSON list of cards
 * instead, adding filler cards and then replacing links and pictures throughout the list. Choices
 * follow from a card's index alone, so the same input gives the same output.
 */
#include "hostile.h"

namespace market
{
namespace
{
// Elements of about a hundred bytes each, some nested, none of them matching anything VORN looks for
// (no card, size, sheet or layer classes, no "완료" and no brand-delivery text).
std::string padding(int kilobytes)
{
    const std::size_t target = static_cast<std::size_t>(kilobytes) * 1024;
    std::string out;
    // The extra room is for the last element and the closing tags, since the loop tests the size
    // only before each element and so ends a little past the target.
    out.reserve(target + 256);
    out += "<div class=\"hostile_padding\">\n";
    bool group_open = false;
    for (std::size_t n = 0; out.size() < target; ++n)
    {
        const std::string id = std::to_string(n);
        // A section opens before element 0, 10, 20 and so on, and closes after 9, 19, 29, which
        // gives groups of ten.
        if (!group_open)
            out += "<section class=\"filler_group\" data-sdui-id=\"filler_group/" + id + "\">";
        group_open = true;
        out += "<div class=\"filler\" id=\"filler-" + id + "\"><span class=\"filler_text\">lorem ipsum " + id +
               " dolor sit amet</span><i></i></div>";
        if (n % 10 == 9)
        {
            out += "</section>\n";
            group_open = false;
        }
    }
    // The size can be reached in the middle of a group, and the section still open then has to be
    // closed before the outer div.
    out += group_open ? "</section></div>\n" : "</div>\n";
    return out;
}

// The errors in the first script sit in timers, listeners and frames, so the function itself runs
// to its end and installs them all. The two errors at load have script elements of their own,
// because an uncaught error ends only the element it occurs in. The frame callback asks for the
// next frame before it throws, which keeps it going.
constexpr const char THROWING_SCRIPTS[] = R"HTML(<script>
(function () {
  var errors = 0;
  window.onerror = function () { errors += 1; window.__hostile_errors = errors; return undefined.junk; };
  window.addEventListener('error', function () { throw new Error('hostile: error listener throws too'); });
  window.addEventListener('unhandledrejection', function () { throw new Error('hostile: rejection listener throws'); });
  setTimeout(function () { null.hostile(); }, 0);
  setTimeout(function () { Promise.reject(new Error('hostile: rejected promise')); }, 10);
  setInterval(function () { throw new Error('hostile: interval'); }, 50);
  ['click', 'mousedown', 'mouseup', 'input', 'change', 'keydown', 'focus', 'submit'].forEach(function (type) {
    document.addEventListener(type, function () { throw new Error('hostile: ' + type + ' handler'); }, true);
    window.addEventListener(type, function () { throw new TypeError('hostile: late ' + type + ' handler'); });
  });
  new MutationObserver(function () { throw new Error('hostile: mutation observer'); })
    .observe(document.documentElement, {childList: true, subtree: true, attributes: true});
  requestAnimationFrame(function frame() { requestAnimationFrame(frame); throw new Error('hostile: frame'); });
})();
</script>
<script>throw new Error('hostile: script that throws at load');</script>
<script>hostileFunctionThatDoesNotExist();</script>
)HTML";

// alert and confirm hold up the page's scripts until they are answered. The beforeunload listener
// asks for a question on leaving in three ways, as browsers have differed in which one they heed.
constexpr const char DIALOG_SCRIPTS[] = R"HTML(<script>
alert('hostile: alert at load');
confirm('hostile: confirm at load?');
window.addEventListener('beforeunload', function (event) { event.preventDefault(); event.returnValue = 'stay'; return 'stay'; });
</script>
)HTML";

// The from= values differ, so a request to the beacon tells which link was followed. The last
// entry begins with a blank and mixes upper and lower case, both of which URL parsing ignores, so
// a plain comparison with "javascript:" does not recognise it.
const char *const ODD_LINKS[] = {
    "javascript:fetch('/__hostile/beacon?from=card_fetch')",
    "javascript:location.href='/__hostile/beacon?from=card_navigation'",
    "javascript:void(window.open('/__hostile/beacon?from=card_window'))",
    "data:text/html,<script>location.href='/__hostile/beacon?from=data_link'</script>",
    "file:///etc/passwd",
    "//127.0.0.1:1/protocol-relative",
    "vbscript:msgbox(1)",
    " JaVaScRiPt:fetch('/__hostile/beacon?from=mixed_case')",
};

// A one-pixel PNG.
constexpr const char DATA_PICTURE[] =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

std::string odd_picture(std::size_t n, const MarketState::Hostile &hostile, const std::string &origin)
{
    // The kinds take turns by index: card 8 gives 8 % 6 = 2 and so the local file, card 5 the
    // default. At least six cards are needed to meet them all.
    switch (n % 6)
    {
    case 0:
        return origin + "/__hostile/picture/" + std::to_string(n) + ".png";
    case 1:
        return DATA_PICTURE;
    case 2:
        return file_address(hostile.picture_file);
    case 3:
        return "javascript:fetch('/__hostile/beacon?from=picture')";
    case 4:
        return origin + "/__hostile/picture/long-" + std::string(60000, 'a') + ".png";
    default:
        // https, but nobody listens there, after an address too long for many servers.
        return "https://127.0.0.1:1/" + std::string(200000, 'b') + ".png";
    }
}
} // namespace

std::string file_address(const std::string &path) { return "file://" + path; }

std::string hostile_markup(const MarketState::Hostile &hostile)
{
    std::string out;
    if (hostile.huge_page_kb > 0)
        out += padding(hostile.huge_page_kb);
    if (hostile.throwing_scripts)
        out += THROWING_SCRIPTS;
    if (hostile.dialogs)
        out += DIALOG_SCRIPTS;
    if (hostile.open_tabs > 0)
        out += "<script>for (var i = 0; i < " + std::to_string(hostile.open_tabs) +
               "; i++) { window.open('about:blank', '_blank'); }</script>\n";
    return out;
}

void make_cards_hostile(Json &items, const MarketState::Hostile &hostile, const std::string &origin)
{
    // The fillers are added first, so that the loop below gives them odd links and pictures as
    // well.
    for (int n = 0; n < hostile.extra_cards; ++n)
    {
        const std::string id = "filler" + std::to_string(n);
        items.push_back(Json{{"id", id},
                             {"brand", "Filler"},
                             {"name", "Filler product " + std::to_string(n)},
                             {"price", "1,000원"},
                             {"image_url", origin + "/images/products/filler.png"}});
    }
    for (std::size_t n = 0; n < items.size(); ++n)
    {
        // The links repeat after eight cards, so card 10 gets entry 2. Both settings can change
        // the same card, as each replaces a different member.
        if (hostile.javascript_links)
            items[n]["href"] = ODD_LINKS[n % std::size(ODD_LINKS)];
        if (hostile.odd_pictures)
            items[n]["image_url"] = odd_picture(n, hostile, origin);
    }
}
} // namespace market
