/*
 * Parses a UTF-8 page into one MyHTML tree and answers CSS selector queries over it with MyCSS and
 * Modest's finder. Constructing an HtmlDocument first sets up the library objects, then parses
 * into the tree. Both forms of select, and select_first through them, end in find, which hands
 * back HtmlNode handles pointing into that tree. The handles own nothing, so the document has to
 * outlive them. Reading text and putting query results in order share one depth-first walk of a
 * subtree.
 */
#include "site/html_document.h"

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <mycss/selectors/list.h>
#include <myhtml/myhtml.h>

#include <array>
#include <unordered_set>

namespace vorn::html
{
namespace
{
// Calls `visit` for every node below `node` (not the node itself), in document order.
template <typename Visit> void walk_descendants(myhtml_tree_node_t *node, Visit &&visit)
{
    myhtml_tree_node_t *current = myhtml_node_child(node);
    while (current != nullptr)
    {
        // The links of `current` are read after the visit, so a visitor must not detach or move
        // the node it is given.
        visit(current);
        if (myhtml_tree_node_t *child = myhtml_node_child(current))
        {
            current = child;
            continue;
        }
        // Climbs out of finished subtrees until a node has a next sibling. In
        // <div><p><b>x</b></p><i>y</i></div>, walked from the div, the walk climbs from x over b
        // to p and goes on at i. Testing for `node` before its sibling keeps the walk from leaving
        // the scope.
        while (current != nullptr && current != node && myhtml_node_next(current) == nullptr)
            current = myhtml_node_parent(current);
        if (current == nullptr || current == node)
            break;
        current = myhtml_node_next(current);
    }
}

template <typename Visit> void for_each_text(myhtml_tree_node_t *node, Visit &&visit)
{
    walk_descendants(node, [&](myhtml_tree_node_t *descendant) {
        // Only the node's own type is tested, not its parent, so text inside script and style
        // elements is passed on too.
        if (myhtml_node_tag_id(descendant) != MyHTML_TAG__TEXT)
            return;
        size_t length = 0;
        const char *text = myhtml_node_text(descendant, &length);
        if (text != nullptr)
            visit(std::string_view(text, length));
    });
}

// The multi-byte blanks a page may pad its texts with: no-break space and ideographic space.
constexpr std::array<std::string_view, 2> WIDE_BLANKS = {"\xC2\xA0", "\xE3\x80\x80"};

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Gives the byte length of one blank at the front, or 0 when there is none, which is what ends the
// loop in trim_text.
size_t leading_blank(std::string_view text)
{
    if (text.empty())
        return 0;
    if (is_ascii_blank(text.front()))
        return 1;
    for (const auto blank : WIDE_BLANKS)
        if (text.starts_with(blank))
            return blank.size();
    return 0;
}

size_t trailing_blank(std::string_view text)
{
    if (text.empty())
        return 0;
    if (is_ascii_blank(text.back()))
        return 1;
    // The whole byte sequence has to match, so a character that merely shares a last byte with a
    // wide blank is not cut in half.
    for (const auto blank : WIDE_BLANKS)
        if (text.ends_with(blank))
            return blank.size();
    return 0;
}
} // namespace

std::string trim_text(std::string_view text)
{
    // One blank goes per pass, so mixed runs fall away in any order: an ideographic space and a
    // space before "a" take passes of 3 bytes and 1 byte. Text made of blanks alone is already
    // empty before the second loop.
    while (const size_t n = leading_blank(text))
        text.remove_prefix(n);
    while (const size_t n = trailing_blank(text))
        text.remove_suffix(n);
    return std::string(text);
}

std::string HtmlNode::tag_name() const
{
    size_t length = 0;
    const char *name = myhtml_tag_name_by_id(m_node->tree, myhtml_node_tag_id(m_node), &length);
    return name != nullptr ? std::string(name, length) : std::string();
}

std::optional<std::string> HtmlNode::attribute(std::string_view name) const
{
    // The length goes along with the pointer, so `name` need not end in a null byte.
    myhtml_tree_attr_t *attr = myhtml_attribute_by_key(m_node, name.data(), name.size());
    if (attr == nullptr)
        return std::nullopt;
    size_t length = 0;
    const char *value = myhtml_attribute_value(attr, &length);
    // An attribute without a value gives "" and not nullopt, so <input disabled> can be told from
    // an input that lacks the attribute.
    return value != nullptr ? std::string(value, length) : std::string();
}

std::vector<std::string> HtmlNode::text_pieces() const
{
    std::vector<std::string> pieces;
    for_each_text(m_node, [&](std::string_view text) {
        // Trimming is done per text node; blanks inside a piece stay.
        std::string piece = trim_text(text);
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    });
    return pieces;
}

// Spaces at the edge of a text node are lost before joining: <b>Air </b>Max gives "AirMax" here
// and "Air Max" from raw_text.
std::string HtmlNode::text() const
{
    std::string joined;
    for (const auto &piece : text_pieces())
        joined += piece;
    return joined;
}

std::string HtmlNode::raw_text() const
{
    std::string joined;
    for_each_text(m_node, [&](std::string_view text) { joined += text; });
    return joined;
}

// Owns every Modest object of one document; each is destroyed exactly once, also when set-up fails
// half way.
class HtmlDocument::Impl
{
public:
    // The tree is initialised against myhtml and the entry against mycss, so those two come first.
    // Each pointer is stored in its member before its init is checked, which lets fail() free an
    // object that was created but not initialised.
    Impl()
    {
        myhtml = myhtml_create();
        if (myhtml == nullptr || myhtml_init(myhtml, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK)
            fail("HTML parser");
        tree = myhtml_tree_create();
        if (tree == nullptr || myhtml_tree_init(tree, myhtml) != MyHTML_STATUS_OK)
            fail("HTML tree");
        mycss = mycss_create();
        if (mycss == nullptr || mycss_init(mycss) != MyCSS_STATUS_OK)
            fail("CSS parser");
        css_entry = mycss_entry_create();
        if (css_entry == nullptr || mycss_entry_init(mycss, css_entry) != MyCSS_STATUS_OK)
            fail("CSS entry");
        finder = modest_finder_create_simple();
        if (finder == nullptr)
            fail("selector finder");
    }

    ~Impl() { release(); }
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    myhtml_t *myhtml = nullptr;
    myhtml_tree_t *tree = nullptr;
    mycss_t *mycss = nullptr;
    mycss_entry_t *css_entry = nullptr;
    modest_finder_t *finder = nullptr;

private:
    // The destructor does not run for an object whose constructor throws, so what was set up so
    // far has to be released here.
    [[noreturn]] void fail(const char *what)
    {
        release();
        throw std::runtime_error(std::string("cannot set up the ") + what);
    }

    // Goes in reverse order of creation, so that the entry and the tree are gone before the
    // objects they were initialised with. Clearing the pointers makes a second call do nothing.
    void release() noexcept
    {
        if (finder != nullptr)
            modest_finder_destroy(finder, true);
        if (css_entry != nullptr)
            mycss_entry_destroy(css_entry, true);
        if (mycss != nullptr)
            mycss_destroy(mycss, true);
        if (tree != nullptr)
            myhtml_tree_destroy(tree);
        if (myhtml != nullptr)
            myhtml_destroy(myhtml);
        finder = nullptr;
        css_entry = nullptr;
        mycss = nullptr;
        tree = nullptr;
        myhtml = nullptr;
    }
};

HtmlDocument::HtmlDocument(std::string_view source) : m_impl(std::make_unique<Impl>())
{
    // The parser wants a valid pointer even for no text.
    const char *data = source.empty() ? "" : source.data();
    // When this throws, m_impl is already a complete member, and its destructor frees the library
    // objects.
    if (myhtml_parse(m_impl->tree, MyENCODING_UTF_8, data, source.size()) != MyHTML_STATUS_OK)
        throw std::runtime_error("cannot parse the HTML source");
}

// Defaulted here because unique_ptr needs the full Impl to delete it, and the header only declares
// that class.
HtmlDocument::~HtmlDocument() = default;

HtmlNode HtmlDocument::root() const { return HtmlNode(myhtml_tree_get_node_html(m_impl->tree)); }

std::vector<HtmlNode> HtmlDocument::select(std::string_view selector) const
{
    // Starts at the document node above <html>, so the <html> element itself can match although
    // find leaves out its scope.
    return find(myhtml_tree_get_document(m_impl->tree), selector);
}

std::vector<HtmlNode> HtmlDocument::select(const HtmlNode &scope, std::string_view selector) const
{
    return find(scope.handle(), selector);
}

std::optional<HtmlNode> HtmlDocument::select_first(std::string_view selector) const
{
    // Runs the whole query, then takes the first node in page order: for "b, a" that is whichever
    // element comes first in the page, not the first selector's match.
    auto nodes = select(selector);
    return nodes.empty() ? std::nullopt : std::optional<HtmlNode>(nodes.front());
}

std::optional<HtmlNode> HtmlDocument::select_first(const HtmlNode &scope, std::string_view selector) const
{
    auto nodes = select(scope, selector);
    return nodes.empty() ? std::nullopt : std::optional<HtmlNode>(nodes.front());
}

std::vector<HtmlNode> HtmlDocument::find(myhtml_tree_node_t *scope, std::string_view selector) const
{
    // Returns before the selector is parsed, so even a malformed one gives an empty result here
    // instead of SelectorError.
    if (scope == nullptr)
        return {};
    mycss_selectors_t *selectors = mycss_entry_selectors(m_impl->css_entry);
    mystatus_t status = MyCSS_STATUS_OK;
    const char *data = selector.empty() ? "" : selector.data();
    mycss_selectors_list_t *list = mycss_selectors_parse(selectors, MyENCODING_UTF_8, data, selector.size(), &status);
    // A list can come back and still be marked bad in its flags, so a non-null pointer alone
    // proves nothing. Such a list has to be destroyed before the throw.
    if (list == nullptr || status != MyCSS_STATUS_OK || (list->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD) != 0)
    {
        if (list != nullptr)
            mycss_selectors_list_destroy(selectors, list, true);
        throw SelectorError("invalid CSS selector: " + std::string(selector));
    }

    myhtml_collection_t *collection = nullptr;
    modest_finder_by_selectors_list(m_impl->finder, scope, list, &collection);
    mycss_selectors_list_destroy(selectors, list, true);

    std::unordered_set<myhtml_tree_node_t *> found;
    if (collection != nullptr)
    {
        // Copies the node pointers out before the collection is destroyed and merges duplicates;
        // the nodes themselves belong to the tree.
        found.insert(collection->list, collection->list + collection->length);
        myhtml_collection_destroy(collection);
    }
    // Keeps the scope out of its own results. The walk below does not visit it, so leaving it in
    // would also make found.size() a count the walk cannot reach.
    found.erase(scope);

    // The finder goes selector by selector, so a list such as "a, b" comes back grouped and may
    // name a node twice; a walk of the scope restores document order.
    std::vector<HtmlNode> nodes;
    nodes.reserve(found.size());
    // With one match there is no order to restore, so the walk is skipped.
    if (found.size() == 1)
        nodes.emplace_back(*found.begin());
    if (found.size() <= 1)
        return nodes;
    walk_descendants(scope, [&](myhtml_tree_node_t *node) {
        // For "li, h1" over a page with h1, li, li this gives h1, li, li. Once all matches are
        // placed, the size test spares the remaining nodes a hash look-up.
        if (nodes.size() < found.size() && found.contains(node))
            nodes.emplace_back(node);
    });
    return nodes;
}
} // namespace vorn::html
