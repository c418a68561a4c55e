#include "retrieval/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>

namespace paperlark::html {

namespace {

const GumboNode* as_gumbo(const void* node) {
    return static_cast<const GumboNode*>(node);
}

bool is_element(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

bool is_text(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
           n->type == GUMBO_NODE_CDATA;
}

const GumboVector* children_of(const GumboNode* n) {
    if (is_element(n)) return &n->v.element.children;
    if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
    return nullptr;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string tag_name_of(const GumboNode* n) {
    const GumboElement& e = n->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    // Unknown elements keep the name the page wrote.
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    return lower(std::string_view(piece.data, piece.length));
}

// Walks n and its descendants in document order, stopping when visit returns true.
template <typename Visit>
const GumboNode* walk(const GumboNode* start, Visit visit) {
    std::vector<const GumboNode*> stack{start};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (visit(n)) return n;
        if (const GumboVector* kids = children_of(n)) {
            for (unsigned i = kids->length; i-- > 0;) {
                stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
            }
        }
    }
    return nullptr;
}

}  // namespace

NodeKind Node::kind() const {
    const GumboNode* n = as_gumbo(m_node);
    if (is_element(n)) return NodeKind::Element;
    if (is_text(n)) return NodeKind::Text;
    if (n->type == GUMBO_NODE_COMMENT) return NodeKind::Comment;
    return NodeKind::Other;
}

std::string Node::tag_name() const {
    const GumboNode* n = as_gumbo(m_node);
    return is_element(n) ? tag_name_of(n) : std::string();
}

bool Node::tag_contains(std::string_view part) const {
    return tag_name().find(part) != std::string::npos;
}

std::optional<std::string> Node::attribute(std::string_view name) const {
    const GumboNode* n = as_gumbo(m_node);
    if (!is_element(n)) return std::nullopt;
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (name == a->name) return std::string(a->value);
    }
    return std::nullopt;
}

std::string_view Node::text() const {
    const GumboNode* n = as_gumbo(m_node);
    if (is_text(n) || n->type == GUMBO_NODE_COMMENT) return n->v.text.text;
    return {};
}

std::vector<Node> Node::children() const {
    std::vector<Node> out;
    if (const GumboVector* kids = children_of(as_gumbo(m_node))) {
        out.reserve(kids->length);
        for (unsigned i = 0; i < kids->length; ++i) out.push_back(Node(kids->data[i]));
    }
    return out;
}

std::size_t Node::child_count() const {
    const GumboVector* kids = children_of(as_gumbo(m_node));
    return kids ? kids->length : 0;
}

Node Node::only_child() const {
    const GumboVector* kids = children_of(as_gumbo(m_node));
    return kids && kids->length == 1 ? Node(kids->data[0]) : Node();
}

std::string Node::all_text() const {
    std::string out;
    walk(as_gumbo(m_node), [&](const GumboNode* n) {
        if (is_text(n)) out += n->v.text.text;
        return false;
    });
    return out;
}

Node Node::first_descendant(std::string_view tag) const {
    const GumboNode* self = as_gumbo(m_node);
    return Node(walk(self, [&](const GumboNode* n) {
        return n != self && is_element(n) && tag_name_of(n) == tag;
    }));
}

struct Document::Impl {
    GumboOutput* output = nullptr;
    std::string text;  // gumbo's tree points into it
};

Document::Document(std::string_view utf8) : m_impl(std::make_unique<Impl>()) {
    m_impl->text.assign(utf8);
    m_impl->output =
        gumbo_parse_with_options(&kGumboDefaultOptions, m_impl->text.data(), m_impl->text.size());
}

Document::~Document() {
    gumbo_destroy_output(&kGumboDefaultOptions, m_impl->output);
}

Node Document::root() const {
    return Node(m_impl->output->document);
}

std::vector<Node> Document::elements() const {
    std::vector<Node> out;
    walk(m_impl->output->document, [&](const GumboNode* n) {
        if (is_element(n)) out.push_back(Node(n));
        return false;
    });
    return out;
}

Node Document::first_element(std::string_view tag) const {
    return Node(walk(m_impl->output->document,
                     [&](const GumboNode* n) { return is_element(n) && tag_name_of(n) == tag; }));
}

Node Document::element_by_id(std::string_view id) const {
    return Node(walk(m_impl->output->document, [&](const GumboNode* n) {
        return is_element(n) && Node(n).attribute("id") == id;
    }));
}

namespace {

bool is_void(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_AREA:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_META:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_WBR:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_BASEFONT:
        case GUMBO_TAG_BGSOUND:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_IMAGE:
        case GUMBO_TAG_ISINDEX:
        case GUMBO_TAG_SPACER:
            return true;
        default:
            return false;
    }
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
    const char* special = attribute ? "<>&\"" : "<>";
    // Plain runs go in whole; only the special characters are looked at one by one.
    for (std::size_t at; (at = text.find_first_of(special)) != std::string_view::npos;) {
        out.append(text.substr(0, at));
        switch (text[at]) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += "&quot;";
        }
        text.remove_prefix(at + 1);
    }
    out.append(text);
}

void write_node(std::string& out, const GumboNode* n) {
    if (is_text(n)) {
        append_escaped(out, n->v.text.text, false);
        return;
    }
    if (n->type == GUMBO_NODE_COMMENT) {
        out += "<!--";
        out += n->v.text.text;
        out += "-->";
        return;
    }
    if (!is_element(n)) return;
    const std::string name = tag_name_of(n);
    out += '<';
    out += name;
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out += ' ';
        append_escaped(out, a->name, true);  // a malformed name may hold "<"
        out += "=\"";
        append_escaped(out, a->value, true);
        out += '"';
    }
    if (is_void(n->v.element.tag)) {
        out += "/>";
        return;
    }
    out += '>';
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i)
        write_node(out, static_cast<const GumboNode*>(kids.data[i]));
    out += "</";
    out += name;
    out += '>';
}

}  // namespace

std::string write_markup(Node element) {
    std::string out;
    if (element) write_node(out, as_gumbo(element.raw()));
    return out;
}

std::optional<std::string> sole_text(Node element) {
    Node child = element.only_child();
    while (child) {
        switch (child.kind()) {
            case NodeKind::Text:
                return std::string(child.text());
            case NodeKind::Element:
                child = child.only_child();
                break;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace paperlark::html
