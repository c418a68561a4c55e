/*
 * Parses a page with gumbo, answers questions about the resulting tree and writes elements back
 * out as markup. A Document owns a copy of the page, an arena and the tree; a Node holds a pointer
 * into that tree, so neither it nor the views it hands out may outlive the Document. Searches and
 * text collection go through walk(), which keeps its own stack, and write_node() does likewise, so
 * deep nesting costs heap instead of call stack. nests_too_deep() reads the raw text, so it can
 * run before a Document is built. SoleTextFinder keeps the last chain of single children between
 * calls.
 */
#include "retrieval/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "base/text.h"

namespace paperlark::html {

namespace {

const GumboNode* as_gumbo(const void* node) {
    return static_cast<const GumboNode*>(node);
}

// A template has its own node type in gumbo but fills the same element struct, so reading
// v.element is valid for both.
bool is_element(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

// These three types share v.text. Whitespace counts as text, so blanks between tags are nodes of
// their own and matter to only_child() and sole_text().
bool is_text(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
           n->type == GUMBO_NODE_CDATA;
}

// Null means the node type cannot hold children, which callers treat like an empty list. The type
// must be checked first because v is a union.
const GumboVector* children_of(const GumboNode* n) {
    if (is_element(n)) return &n->v.element.children;
    if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
    return nullptr;
}

std::string tag_name_of(const GumboNode* n) {
    const GumboElement& e = n->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    // Unknown elements keep the name the page wrote.
    GumboStringPiece piece = e.original_tag;
    // Cuts the piece down from the whole tag as written, brackets and attributes included, to the
    // bare name. It changes its argument, hence the local copy.
    gumbo_tag_from_original_text(&piece);
    return ascii_lower(std::string_view(piece.data, piece.length));
}

// Walks n and its descendants in document order, stopping when visit returns true.
template <typename Visit>
const GumboNode* walk(const GumboNode* start, Visit visit) {
    // The explicit stack replaces recursion. The result is the node at which visit stopped, or
    // null after a full walk; start itself is visited too, so callers that want descendants only
    // must exclude it.
    std::vector<const GumboNode*> stack{start};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (visit(n)) return n;
        if (const GumboVector* kids = children_of(n)) {
            // Pushed last to first, so that the first child is popped next and document order
            // holds.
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

// Same answer as comparing tag_name(), but a known tag is compared without building a string.
// Names are held in lower case, so the argument must be lower case too.
bool Node::is(std::string_view tag) const {
    const GumboNode* n = as_gumbo(m_node);
    if (!is_element(n)) return false;
    if (n->v.element.tag != GUMBO_TAG_UNKNOWN)
        return tag == gumbo_normalized_tagname(n->v.element.tag);
    return tag_name_of(n) == tag;
}

// Empty for text, comments and tags gumbo does not know. The view points at gumbo's static name
// table, not into the page.
std::string_view Node::known_tag() const {
    const GumboNode* n = as_gumbo(m_node);
    if (!is_element(n) || n->v.element.tag == GUMBO_TAG_UNKNOWN) return {};
    return gumbo_normalized_tagname(n->v.element.tag);
}

// The document node has no parent, so climbing ends in an empty Node. Like the other accessors,
// this reads through m_node unchecked and must not be called on an empty Node.
Node Node::parent() const {
    return Node(as_gumbo(m_node)->parent);
}

bool Node::tag_contains(std::string_view part) const {
    return tag_name().find(part) != std::string::npos;
}

std::optional<std::string> Node::attribute(std::string_view name) const {
    auto value = attribute_view(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// An attribute without a value still yields a view, an empty one; nullopt means that it is absent
// or that the node is no element. The view points into the tree.
std::optional<std::string_view> Node::attribute_view(std::string_view name) const {
    const GumboNode* n = as_gumbo(m_node);
    if (!is_element(n)) return std::nullopt;
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (name == a->name) return std::string_view(a->value);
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

// Without a bounds check: index must be below child_count(), which also rules out nodes that
// cannot have children.
Node Node::child(std::size_t index) const {
    return Node(children_of(as_gumbo(m_node))->data[index]);
}

// Whitespace and comments count as children: the li in "<li> <a>x</a></li>" has two and gives an
// empty Node.
Node Node::only_child() const {
    const GumboVector* kids = children_of(as_gumbo(m_node));
    return kids && kids->length == 1 ? Node(kids->data[0]) : Node();
}

std::size_t Node::index() const {
    return as_gumbo(m_node)->index_within_parent;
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

// Bounds the cost of a search: at most `visits` nodes are looked at, the starting node included.
// The result is kept in `found` because walk() also returns a node when the budget stops it.
Node Node::first_descendant_within(std::string_view tag, std::size_t visits) const {
    const GumboNode* self = as_gumbo(m_node);
    const GumboNode* found = nullptr;
    std::size_t seen = 0;
    walk(self, [&](const GumboNode* n) {
        if (++seen > visits) return true;
        if (n == self || !is_element(n) || tag_name_of(n) != tag) return false;
        found = n;
        return true;
    });
    return Node(found);
}

std::string Node::text_within(std::size_t max_bytes, std::size_t visits) const {
    std::string out;
    std::size_t seen = 0;
    walk(as_gumbo(m_node), [&](const GumboNode* n) {
        // The subtraction cannot wrap: the walk stops as soon as out reaches max_bytes, so out is
        // never longer than that here.
        if (is_text(n)) out += std::string_view(n->v.text.text).substr(0, max_bytes - out.size());
        return ++seen >= visits || out.size() >= max_bytes;
    });
    // Not in the middle of a character.
    if (out.size() >= max_bytes) {
        // Steps back over continuation bytes (10xxxxxx), then over the lead byte they belong to.
        // With max_bytes 4 and two three-byte characters, the cut leaves E4 B8 80 E4; the lone
        // lead byte goes and 3 bytes remain.
        std::size_t end = out.size();
        while (end > 0 && (static_cast<unsigned char>(out[end - 1]) & 0xC0) == 0x80) --end;
        if (end > 0 && static_cast<unsigned char>(out[end - 1]) >= 0xC0) --end;
        out.resize(end);
    }
    return out;
}

namespace {

// gumbo's tree lives in an arena that is dropped whole: gumbo frees its tree
// recursively, which overflows the stack on deeply nested pages, and one block per
// small node costs more than the node.
class Arena {
  public:
    // gumbo takes plain C callbacks; `self` is the userdata pointer set in the Document
    // constructor, which leads back to the arena.
    static void* allocate(void* self, size_t size) { return static_cast<Arena*>(self)->take(size); }
    static void deallocate(void* self, void* ptr) { static_cast<Arena*>(self)->give_back(ptr); }

  private:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static constexpr std::size_t kBlock = 1 << 20;
    static constexpr std::size_t kFirstBlock = 16 << 10;

    // Hands out pieces from the end of the newest block. A request too big for what is left either
    // gets its own allocation or starts a new block, and the rest of the old block is then not
    // used again.
    void* take(std::size_t size) {
        // Rounds up to a multiple of kAlign so that the next piece starts aligned too. With an
        // alignment of 16, a request for 20 bytes takes 32 and one for 0 takes 16.
        size = (std::max<std::size_t>(size, 1) + kAlign - 1) / kAlign * kAlign;
        // Small pages stay small: blocks grow from a few KB to kBlock.
        const std::size_t next_block =
            std::min(kBlock, kFirstBlock << std::min<std::size_t>(m_blocks.size(), 8));
        // m_used and m_capacity describe the newest block only. Blocks run 16 KB, 32 KB, 64 KB and
        // so on, reaching 1 MB with the seventh.
        const bool fits = !m_blocks.empty() && m_used + size <= m_capacity;
        // A big piece gets its own allocation, so the current block stays in use and m_last still
        // names its latest piece. On a fresh arena the limit is 4 KB, a quarter of the first 16 KB
        // block.
        if (!fits && size > next_block / 4) {
            m_large.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
            return m_large.back().get();
        }
        if (!fits) {
            m_capacity = next_block;
            m_blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(m_capacity));
            m_used = 0;
            m_last = nullptr;
        }
        m_last = m_blocks.back().get() + m_used;
        m_used += size;
        return m_last;
    }

    // The latest piece given back makes room again (a growing buffer); others wait.
    void give_back(void* ptr) {
        if (ptr && ptr == m_last) {
            m_used = static_cast<std::size_t>(m_last - m_blocks.back().get());
            // The piece before this one is not recorded, so a second give_back in a row reclaims
            // nothing until another piece has been taken.
            m_last = nullptr;
        }
    }

    std::vector<std::unique_ptr<std::byte[]>> m_blocks;
    std::vector<std::unique_ptr<std::byte[]>> m_large;  // pieces over a quarter block
    std::size_t m_used = 0;
    std::size_t m_capacity = 0;
    std::byte* m_last = nullptr;
};

}  // namespace

// Lives on the heap behind m_impl, so the addresses given to gumbo, of the arena and of the text,
// stay fixed. Members are destroyed in reverse order, which makes the arena go last.
struct Document::Impl {
    Arena arena;  // declared first: the tree points into it
    GumboOutput* output = nullptr;
    std::string text;  // gumbo's tree points into it
};

Document::Document(std::string_view utf8) : m_impl(std::make_unique<Impl>()) {
    // Copied because the tree refers to the source text, for instance for the names of unknown
    // tags; the caller's buffer may go once the constructor returns.
    m_impl->text.assign(utf8);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::allocate;
    options.deallocator = &Arena::deallocate;
    options.userdata = &m_impl->arena;
    // Errors copy the stack of open elements: quadratic on deep pages, and never read.
    options.max_errors = 0;
    m_impl->output = gumbo_parse_with_options(&options, m_impl->text.data(), m_impl->text.size());
}

// The arena takes the tree with it; gumbo_destroy_output would recurse.
Document::~Document() = default;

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

void Document::for_each_element(const std::function<bool(Node)>& visit) const {
    walk(m_impl->output->document,
         [&](const GumboNode* n) { return is_element(n) && visit(Node(n)); });
}

Node Document::first_element(std::string_view tag) const {
    return Node(walk(m_impl->output->document,
                     [&](const GumboNode* n) { return is_element(n) && tag_name_of(n) == tag; }));
}

// The first match in document order wins when a page repeats an id. An element without an id never
// matches, not even an empty one, since an absent value differs from any string.
Node Document::element_by_id(std::string_view id) const {
    return Node(walk(m_impl->output->document, [&](const GumboNode* n) {
        return is_element(n) && Node(n).attribute("id") == id;
    }));
}

namespace {

// Elements written as "<br/>" with no end tag. write_start_tag() and write_node() must both use
// this list: one closes the tag, the other then skips the children and the end tag.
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

// Quotes matter only inside attribute values, which write_start_tag() puts in double quotes. The
// default case is the quote, as the only character of the set left over.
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

void write_tag_name(std::string& out, const GumboNode* n) {
    // A malformed name ("<x<b>") may hold "<": escaped, the tag stays one span.
    append_escaped(out, tag_name_of(n), false);
}

void write_start_tag(std::string& out, const GumboNode* n) {
    out += '<';
    write_tag_name(out, n);
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out += ' ';
        append_escaped(out, a->name, true);  // a malformed name may hold "<"
        out += "=\"";
        append_escaped(out, a->value, true);
        out += '"';
    }
    out += is_void(n->v.element.tag) ? "/>" : ">";
}

// Without recursion: pages may nest elements hundreds of thousands deep.
void write_node(std::string& out, const GumboNode* root,
                const std::function<bool(const GumboNode*)>& skip,
                const std::function<std::optional<std::string>(const GumboNode*)>& written_as) {
    struct Frame {
        const GumboNode* element;
        unsigned next_child;
    };
    std::vector<Frame> open;
    auto visit = [&](const GumboNode* n) {
        if (is_text(n)) {
            const std::optional<std::string> instead =
                written_as ? written_as(n) : std::optional<std::string>();
            // A replacement for a text node is escaped like the text it stands for, whereas one
            // for an element, below, goes in verbatim as markup.
            append_escaped(out, instead ? *instead : std::string_view(n->v.text.text), false);
        } else if (n->type == GUMBO_NODE_COMMENT) {
            out += "<!--";
            out += n->v.text.text;
            out += "-->";
        } else if (is_element(n)) {
            // Asked before written_as, so a skipped element is dropped with its whole subtree and
            // gets no replacement.
            if (skip && n != root && skip(n)) return;
            if (written_as && n != root) {
                if (std::optional<std::string> text = written_as(n)) {
                    out += *text;
                    return;
                }
            }
            write_start_tag(out, n);
            if (!is_void(n->v.element.tag)) open.push_back({n, 0});
        }
    };
    visit(root);
    while (!open.empty()) {
        Frame& top = open.back();
        const GumboVector& kids = top.element->v.element.children;
        if (top.next_child < kids.length) {
            // next_child moves on before visit runs, because visit may push to `open` and so leave
            // `top` dangling; nothing may use `top` after this call.
            visit(static_cast<const GumboNode*>(kids.data[top.next_child++]));
            continue;
        }
        const GumboNode* done = top.element;
        open.pop_back();
        out += "</";
        write_tag_name(out, done);
        out += '>';
    }
}

}  // namespace

std::string write_markup(Node element, const std::function<bool(Node)>& skip,
                         const std::function<std::optional<std::string>(Node)>& written_as) {
    std::string out;
    if (!element) return out;
    // The wrappers are made only for callbacks that are set. A wrapper around an empty function
    // would itself test as set, and calling it would throw.
    std::function<bool(const GumboNode*)> skipped;
    if (skip) skipped = [&skip](const GumboNode* n) { return skip(Node(n)); };
    std::function<std::optional<std::string>(const GumboNode*)> instead;
    if (written_as) instead = [&written_as](const GumboNode* n) { return written_as(Node(n)); };
    write_node(out, as_gumbo(element.raw()), skipped, instead);
    return out;
}

namespace {

// Formatting elements (checked against each other when opened) and the blocks that
// close a paragraph (which looks through all open elements).
bool nests_slowly(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "a",        "b",          "big",    "code",    "em",      "font",    "i",       "nobr",
        "s",        "small",      "strike", "strong",  "tt",      "u",       "address", "article",
        "aside",    "blockquote", "center", "details", "dialog",  "dir",     "div",     "dl",
        "fieldset", "figcaption", "figure", "footer",  "form",    "h1",      "h2",      "h3",
        "h4",       "h5",         "h6",     "header",  "hgroup",  "listing", "main",    "menu",
        "nav",      "ol",         "pre",    "section", "summary", "table",   "ul",
    };
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

// Estimates depth from the tags alone: each name has its own count of open tags and `total` is
// their sum. "<div><b></b></i>" goes 1, 2, 1 and stays at 1, as no i was open. Tags left unclosed
// keep counting, and so do those inside comments or scripts.
bool nests_too_deep(std::string_view page) {
    std::unordered_map<std::string, std::size_t> open;
    std::size_t total = 0;
    for (std::size_t at = page.find('<'); at != std::string_view::npos;
         at = page.find('<', at + 1)) {
        const bool closing = at + 1 < page.size() && page[at + 1] == '/';
        std::size_t end = at + (closing ? 2 : 1);
        std::string name;
        // Names are cut at 16 characters, longer than any in nests_slowly(), so a cut name cannot
        // match by accident and a huge one costs little.
        while (end < page.size() && std::isalnum(static_cast<unsigned char>(page[end])) &&
               name.size() < 16)
            name += ascii_lower(page[end++]);
        if (name.empty() || !nests_slowly(name)) continue;
        std::size_t& count = open[name];
        if (!closing) {
            ++count;
            // Returns as soon as the limit is passed, so the rest of the page is not scanned.
            if (++total > kMaxNesting) return true;
        } else if (count > 0) {
            --count;
            --total;
        }
    }
    return false;
}

// Looks at the element's own attributes only, so a caller who cares about hidden ancestors must
// ask about them as well. The hidden attribute counts by its presence, whatever its value.
bool hidden_by_attribute(const Node& element) {
    if (element.kind() != NodeKind::Element) return false;
    if (element.attribute_view("hidden")) return true;
    const auto style = element.attribute_view("style");
    if (!style) return false;
    // Blanks are dropped and letters lowered so that one spelling covers all: "Display : None"
    // becomes "display:none".
    std::string compact;
    for (const char c : *style) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') compact += ascii_lower(c);
    }
    return compact.find("display:none") != std::string::npos ||
           compact.find("visibility:hidden") != std::string::npos;
}

std::optional<std::string> sole_text(Node element) {
    SoleTextFinder finder;
    auto found = finder.find(element);
    return found ? std::optional<std::string>(found->text) : std::nullopt;
}

// Follows single children down to a text and remembers the path. Asking next about an element
// further down that path reuses it, so querying nested wrappers from the outside in does not walk
// the same chain again for each. Asking about the same or an outer element rebuilds it.
std::optional<SoleTextFinder::Found> SoleTextFinder::find(Node element) {
    std::size_t at = m_chain.size();
    // A later element of the chain walked last: its sole text is that chain's.
    for (std::size_t i = m_next; i < m_chain.size(); ++i) {
        if (m_chain[i].node == element.raw()) {
            at = i;
            break;
        }
    }
    if (at == m_chain.size()) {
        m_chain.clear();
        // The flag of the first element is never read, since the link is looked for strictly below
        // the element asked about.
        m_chain.push_back({element.raw(), false});
        m_next_a = 0;
        m_text.reset();
        at = 0;
        for (Node child = element.only_child(); child; child = child.only_child()) {
            if (child.kind() == NodeKind::Text) {
                m_text = child.text();
                break;
            }
            // A comment or other node ends the chain without a text, and then no element of the
            // chain has a sole text.
            if (child.kind() != NodeKind::Element) break;
            m_chain.push_back({child.raw(), child.tag_name() == "a"});
        }
    }
    m_next = at + 1;
    if (!m_text) return std::nullopt;
    // Below an element with a sole text lies nothing but its chain.
    if (m_next_a <= at) m_next_a = at + 1;
    while (m_next_a < m_chain.size() && !m_chain[m_next_a].is_a) ++m_next_a;
    // For li > b > a > text, asking about li or b gives the a as the link; asking about the a
    // itself gives the text with an empty Node.
    return Found{*m_text, m_next_a < m_chain.size() ? Node(m_chain[m_next_a].node) : Node()};
}

}  // namespace paperlark::html
