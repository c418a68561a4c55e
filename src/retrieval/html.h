// A read-only view of an HTML5 document tree built by gumbo from UTF-8 text.
// Tag and attribute names are lower case (unknown elements too); character
// references are resolved; white-space runs and comments are children of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paperlark::html {

enum class NodeKind { Element, Text, Comment, Other };

class Node {
  public:
    Node() = default;
    explicit operator bool() const { return m_node != nullptr; }

    NodeKind kind() const;
    std::string tag_name() const;  // lower case; empty for non-elements
    bool tag_contains(std::string_view part) const;
    // Whether this is an element with the tag name (lower case); no copy made.
    bool is(std::string_view tag) const;
    // The tag name of an element HTML knows, lower case, without a copy; empty for unknown
    // elements and for non-elements.
    std::string_view known_tag() const;
    // The parent element or document; nothing for the document itself.
    Node parent() const;
    std::optional<std::string> attribute(std::string_view name) const;
    std::optional<std::string_view> attribute_view(std::string_view name) const;
    std::string_view text() const;  // a text run's or comment's own text
    std::vector<Node> children() const;
    std::size_t child_count() const;
    Node child(std::size_t index) const;  // below child_count()
    Node only_child() const;              // the child when there is exactly one
    std::size_t index() const;            // its place among its parent's children

    // All text runs below, concatenated in document order.
    std::string all_text() const;
    // First descendant element with the tag name, in document order.
    Node first_descendant(std::string_view tag) const;
    // The same, and the text below, looking at no more than `visits` nodes: bounded work
    // for elements that may hold the whole page.
    Node first_descendant_within(std::string_view tag, std::size_t visits) const;
    std::string text_within(std::size_t max_bytes, std::size_t visits) const;

    const void* raw() const { return m_node; }

  private:
    friend class Document;
    friend class SoleTextFinder;
    friend std::string write_markup(
        Node element, const std::function<bool(Node)>& skip,
        const std::function<std::optional<std::string>(Node)>& written_as);
    explicit Node(const void* node) : m_node(node) {}
    const void* m_node = nullptr;
};

class Document {
  public:
    explicit Document(std::string_view utf8);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Every element in document order, each before its descendants.
    std::vector<Node> elements() const;
    // The same without holding them all: visit returns true to stop.
    void for_each_element(const std::function<bool(Node)>& visit) const;
    Node first_element(std::string_view tag) const;
    Node element_by_id(std::string_view id) const;
    Node root() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The element written back as markup, its own tags included: every tag one span
// from "<" to ">" with no other "<" or ">" inside (attribute values double-quoted,
// with ", <, > and & as references); void elements as "<tag/>"; comments as
// "<!--text-->"; "<" and ">" in text as "&lt;" and "&gt;", everything else of the
// text (ampersands, no-break spaces) as characters.
// Elements below it for which `skip` holds are left out whole. Where `written_as` gives
// text for an element, that text stands in its place as it is; for a text run, escaped
// as the run's own.
std::string write_markup(Node element, const std::function<bool(Node)>& skip = {},
                         const std::function<std::optional<std::string>(Node)>& written_as = {});

// Deeper than this, gumbo builds the tree in time that grows with the square of the
// depth (100,000 nested div take it 15 s, 60,000 nested i with attributes 30 s).
inline constexpr std::size_t kMaxNesting = 10000;

// Whether the page opens more than kMaxNesting of the elements that gumbo nests slowly
// (formatting elements and blocks) without closing them: a quick estimate from the tags
// alone, made before parsing.
bool nests_too_deep(std::string_view utf8);

// Whether the element is hidden by its attributes: `hidden`, or an inline style with
// display:none or visibility:hidden.
bool hidden_by_attribute(const Node& element);

// The sole text of an element: the text of a chain of only children ending in a text run.
std::optional<std::string> sole_text(Node element);

// Sole texts of elements taken in document order, with the first "a" element below each.
// Nested elements share one chain of only children, which is walked once for all of
// them, not once per element.
class SoleTextFinder {
  public:
    struct Found {
        std::string_view text;  // points into the document
        Node link;              // the first "a" below the element, if any
    };
    std::optional<Found> find(Node element);

  private:
    struct Link {
        const void* node;
        bool is_a;
    };
    std::vector<Link> m_chain;  // the last chain walked, from its top
    std::size_t m_next = 0;     // where a later element of it may stand
    std::size_t m_next_a = 0;   // the first "a" after the latest element found
    std::optional<std::string_view> m_text;
};

}  // namespace paperlark::html
