#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct myhtml_tree_node;

// A parsed HTML page with CSS selectors over it, for reading a page's source without the browser.
// Built on Modest; nothing of Modest shows outside this file.
namespace vorn::html
{
// A selector the CSS parser does not accept.
class SelectorError final : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// One element (or other node) of a document. A plain handle: valid only while its HtmlDocument lives.
class HtmlNode final
{
public:
    explicit HtmlNode(myhtml_tree_node *node) noexcept : m_node(node) {}

    // Lower case, as the parser normalises it ("div", "p"; "-text" for a text node).
    std::string tag_name() const;
    // Nothing when the node has no attribute of that name; the empty text for a bare attribute.
    std::optional<std::string> attribute(std::string_view name) const;
    // Every descendant text node's text, each trimmed of white space, empty pieces dropped, in
    // document order.
    std::vector<std::string> text_pieces() const;
    // The text pieces joined with nothing between them.
    std::string text() const;
    // Every descendant text node's text as it stands, joined with nothing between them.
    std::string raw_text() const;

    bool operator==(const HtmlNode &other) const noexcept { return m_node == other.m_node; }
    myhtml_tree_node *handle() const noexcept { return m_node; }

private:
    myhtml_tree_node *m_node;
};

class HtmlDocument final
{
public:
    // Parses UTF-8 source; any text, however malformed, gives a document (the HTML5 rules repair it).
    // Throws std::runtime_error only when the parser cannot be set up.
    explicit HtmlDocument(std::string_view source);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;

    // Every element matching the selector, in document order, each once. Throws SelectorError.
    std::vector<HtmlNode> select(std::string_view selector) const;
    // The same below `scope`: its descendants only, not the node itself.
    std::vector<HtmlNode> select(const HtmlNode &scope, std::string_view selector) const;
    std::optional<HtmlNode> select_first(std::string_view selector) const;
    std::optional<HtmlNode> select_first(const HtmlNode &scope, std::string_view selector) const;

    // The <html> element.
    HtmlNode root() const;

private:
    std::vector<HtmlNode> find(myhtml_tree_node *scope, std::string_view selector) const;

    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// Trims white space (ASCII, no-break space, ideographic space) from both ends.
std::string trim_text(std::string_view text);
} // namespace vorn::html
