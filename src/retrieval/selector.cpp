/*
 * Parses selector text into a flat list of compounds and finds the elements they match in one walk
 * of the document. Reader is a cursor over the text; Selector::parse steers it by the character it
 * stands on and gives each compound the combinator to its left. Matching leans on what parse has
 * prepared: classes sorted and without repeats, a border table for every contains test, and no
 * more than kMaxCompounds compounds, so that each has its own bit in the masks of
 * Selector::select.
 */
#include "retrieval/selector.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdint>

#include "base/codec.h"
#include "base/text.h"

namespace paperlark::html {

namespace {

// The bytes of the name character at `at`, 0 for none: beyond ASCII only letters, digits
// and marks, so that a full-width blank or "＞" never stands in a name.
std::size_t name_width(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return std::isalnum(c) || c == '-' || c == '_' ? 1 : 0;
    return codec::word_character(text, at) ? codec::character_width(text, at) : 0;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}
    bool done() const { return m_at >= m_text.size(); }
    char peek() const { return done() ? '\0' : m_text[m_at]; }
    void skip() { ++m_at; }
    // Tells whether a blank was passed: between two compounds that blank is itself the descendant
    // combinator.
    bool skip_blanks() {
        const std::size_t start = m_at;
        while (!done() && blank(m_text[m_at])) ++m_at;
        return m_at > start;
    }
    bool at_name() const { return name_width(m_text, m_at) > 0; }
    std::string name() {
        const std::size_t start = m_at;
        while (const std::size_t width = name_width(m_text, m_at)) m_at += width;
        return std::string(m_text.substr(start, m_at - start));
    }
    // The message for the character at the reading place, counted in characters.
    std::string unknown() const {
        // Needs a character at the reading place, so it is called only before the end. In "a b!c"
        // the "!" has three characters before it, and the message names character 4.
        const std::size_t width = codec::character_width(m_text, m_at);
        const std::string_view c = m_text.substr(m_at, width);
        // A byte from 0x80 up with a width of one is taken as malformed; U+FFFD is shown for it so
        // that the message itself stays valid UTF-8.
        const bool valid = width > 1 || static_cast<unsigned char>(c.front()) < 0x80;
        return "第 " + std::to_string(codec::count_code_points(m_text.substr(0, m_at)) + 1) +
               " 个字符“" + (valid ? std::string(c) : std::string("\xEF\xBF\xBD")) + "”无法识别";
    }
    std::optional<std::string> quoted() {
        // Starts on the opening quote. There are no escapes: the value runs to the next quote of
        // the same kind, so "it's" needs double quotes around it.
        const char quote = m_text[m_at++];
        const std::size_t end = m_text.find(quote, m_at);
        if (end == std::string_view::npos) return std::nullopt;
        std::string value(m_text.substr(m_at, end - m_at));
        m_at = end + 1;
        return value;
    }

  private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

}  // namespace

std::optional<Selector> Selector::parse(std::string_view text, std::string& error) {
    Selector selector;
    Reader in(text);
    std::vector<Compound> complex;  // the complex selector being read
    bool child_pending = false;
    const auto fail = [&](const std::string& why) {
        error = why;
        return std::nullopt;
    };
    // Ends one complex selector of the list. It refuses when nothing was read since the last comma
    // or when a ">" still waits for its right side.
    const auto finish = [&]() -> bool {
        if (complex.empty() || child_pending) return false;
        for (Compound& compound : complex) selector.m_compounds.push_back(std::move(compound));
        complex.clear();
        return true;
    };
    if (text.size() > kMaxSelectorBytes)
        return fail("选择器超过 " + std::to_string(kMaxSelectorBytes) + " 字节");
    std::size_t compounds = 0;
    for (;;) {
        const bool spaced = in.skip_blanks();
        if (in.done()) break;
        const char c = in.peek();
        if (c == ',') {
            if (!finish()) return fail("逗号前缺少选择器");
            in.skip();
            continue;
        }
        if (c == '>') {
            if (complex.empty() || child_pending) return fail("“>”前缺少选择器");
            child_pending = true;
            in.skip();
            continue;
        }
        // Compounds must be parted by a blank or ">": "[a]b" fails at character 4 and "a*" at
        // character 2.
        if (!complex.empty() && !child_pending && !spaced) return fail(in.unknown());
        Compound compound;
        // "ul > li a, b" gives Nothing, Child, Descendant, Nothing: the comma emptied `complex`,
        // so b starts afresh.
        compound.after = complex.empty() ? Compound::After::Nothing
                         : child_pending ? Compound::After::Child
                                         : Compound::After::Descendant;
        child_pending = false;
        bool any = false;
        if (in.peek() == '*') {
            in.skip();
            any = true;
        } else if (in.at_name()) {
            // Type and attribute names are lowered; ids, classes and values keep their case and
            // are compared byte for byte.
            compound.type = ascii_lower(in.name());
            any = true;
        }
        for (;;) {
            const char part = in.peek();
            if (part == '#' || part == '.') {
                in.skip();
                std::string name = in.name();
                if (name.empty()) return fail(std::string("“") + part + "”后缺少名称");
                (part == '#' ? compound.ids : compound.classes).push_back(std::move(name));
                // matches_compound binary-searches the classes and wants as many finds as there
                // are entries. For ".b.a.b" the list becomes a, b; with the repeat kept, two
                // distinct finds could never reach three.
                std::sort(compound.classes.begin(), compound.classes.end());
                compound.classes.erase(
                    std::unique(compound.classes.begin(), compound.classes.end()),
                    compound.classes.end());
            } else if (part == '[') {
                in.skip();
                in.skip_blanks();
                Attribute attribute;
                attribute.name = ascii_lower(in.name());
                if (attribute.name.empty()) return fail("“[”后缺少属性名");
                in.skip_blanks();
                const char op = in.peek();
                if (op == '^' || op == '*' || op == '$' || op == '=') {
                    in.skip();
                    if (op != '=') {
                        if (in.peek() != '=') return fail(std::string("“") + op + "”后缺少“=”");
                        in.skip();
                    }
                    attribute.test = op == '^'   ? Attribute::Test::Begins
                                     : op == '*' ? Attribute::Test::Contains
                                     : op == '$' ? Attribute::Test::Ends
                                                 : Attribute::Test::Equals;
                    in.skip_blanks();
                    if (in.peek() == '"' || in.peek() == '\'') {
                        auto value = in.quoted();
                        if (!value) return fail("引号没有闭合");
                        attribute.value = std::move(*value);
                    } else {
                        // Unquoted, a value holds name characters only, so one with a slash or a
                        // dot must be quoted. A quoted value may be empty, an unquoted one may
                        // not.
                        attribute.value = in.name();
                        if (attribute.value.empty()) return fail("属性选择器缺少值");
                    }
                    in.skip_blanks();
                }
                if (attribute.test == Attribute::Test::Contains)
                    attribute.borders = borders_of(attribute.value);
                if (in.peek() != ']') return fail("属性选择器缺少“]”");
                in.skip();
                compound.attributes.push_back(std::move(attribute));
            } else {
                break;
            }
            any = true;
        }
        if (!any) return fail(in.unknown());
        if (++compounds > kMaxCompounds)
            return fail("选择器中的复合选择器超过 " + std::to_string(kMaxCompounds) + " 个");
        complex.push_back(std::move(compound));
    }
    if (complex.empty() && selector.m_compounds.empty()) return fail("没有选择器");
    if (!finish()) return fail("选择器不完整");
    return selector;
}

bool Selector::matches_compound(const Compound& compound, Node element) {
    if (!compound.type.empty() && !element.is(compound.type)) return false;
    // Each id is compared with the whole attribute, so "#a#b", with two different ids, matches
    // nothing; an element without an id fails as well.
    for (const std::string& id : compound.ids) {
        if (element.attribute_view("id") != std::optional<std::string_view>(id)) return false;
    }
    if (!compound.classes.empty()) {
        // One pass over the attribute, however many classes are wanted.
        const std::string_view classes = element.attribute_view("class").value_or("");
        // One flag per wanted class, so that a repeat counts once: for a and b, the attribute "a a
        // b" reaches two only at b. Each class took at least two bytes of the selector text, so
        // the index stays below kMaxSelectorBytes.
        std::bitset<kMaxSelectorBytes> seen;
        std::size_t found = 0;
        for (std::size_t start = 0; start < classes.size() && found < compound.classes.size();) {
            while (start < classes.size() && blank(classes[start])) ++start;
            std::size_t end = start;
            while (end < classes.size() && !blank(classes[end])) ++end;
            const auto it = std::lower_bound(compound.classes.begin(), compound.classes.end(),
                                             classes.substr(start, end - start));
            if (it != compound.classes.end() && *it == classes.substr(start, end - start)) {
                const auto index = static_cast<std::size_t>(it - compound.classes.begin());
                if (!seen[index]) ++found;
                seen[index] = true;
            }
            start = end;
        }
        if (found < compound.classes.size()) return false;
    }
    for (const Attribute& attribute : compound.attributes) {
        const auto value = element.attribute_view(attribute.name);
        if (!value) return false;
        switch (attribute.test) {
            case Attribute::Test::Present:
                break;
            case Attribute::Test::Equals:
                if (*value != attribute.value) return false;
                break;
            case Attribute::Test::Begins:
                // An empty wanted text would begin, end and be contained in any value; here, as in
                // CSS, it matches nothing.
                if (attribute.value.empty() || !value->starts_with(attribute.value)) return false;
                break;
            case Attribute::Test::Contains:
                if (attribute.value.empty() || !contains(*value, attribute)) return false;
                break;
            case Attribute::Test::Ends:
                if (attribute.value.empty() || !value->ends_with(attribute.value)) return false;
                break;
        }
    }
    return true;
}

// Knuth-Morris-Pratt: a value of megabytes costs its length, whatever the wanted text.
std::vector<std::size_t> Selector::borders_of(std::string_view wanted) {
    // borders[n] is the length of the longest proper prefix of the first n bytes that is also
    // their suffix: "abab" gives 0, 0, 0, 1, 2.
    std::vector<std::size_t> borders(wanted.size() + 1, 0);
    for (std::size_t i = 1, k = 0; i < wanted.size(); ++i) {
        while (k > 0 && wanted[i] != wanted[k]) k = borders[k];
        if (wanted[i] == wanted[k]) ++k;
        borders[i + 1] = k;
    }
    return borders;
}

bool Selector::contains(std::string_view value, const Attribute& attribute) {
    // Needs a non-empty value and its borders. `k` counts the wanted bytes matched so far; on a
    // mismatch it falls back while `i` never does: for "aab" in "aaab", k reaches 2, falls to 1,
    // rises to 2 and ends at 3.
    const std::string& wanted = attribute.value;
    for (std::size_t i = 0, k = 0; i < value.size(); ++i) {
        while (k > 0 && value[i] != wanted[k]) k = attribute.borders[k];
        if (value[i] == wanted[k]) ++k;
        if (k == wanted.size()) return true;
    }
    return false;
}

// In document order, each element after its parent: which compounds an element matches
// (with all on their left) follows from its own tests and its parent's findings, so the
// cost is the elements times the compounds, and only the open elements are remembered.
std::vector<Node> Selector::select(const Document& document,
                                   const std::atomic<bool>* cancel) const {
    using Bits = std::uint32_t;
    static_assert(kMaxCompounds <= 32);
    struct Open {
        const void* node;
        Bits matched;  // compounds this element matches
        Bits above;    // compounds it or an element above it matches
    };
    std::vector<Open> open;  // the element's ancestors, from the top
    std::vector<Node> found;
    bool cancelled = false;
    document.for_each_element([&](Node element) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return true;
        }
        // In document order, entries above the parent belong to subtrees already left. For the
        // topmost element no entry fits, so the stack empties and both masks are 0.
        const void* parent = element.parent().raw();
        while (!open.empty() && open.back().node != parent) open.pop_back();
        const Bits parent_matched = open.empty() ? 0 : open.back().matched;
        const Bits parent_above = open.empty() ? 0 : open.back().above;
        Bits matched = 0;
        bool selected = false;
        for (std::size_t i = 0; i < m_compounds.size(); ++i) {
            const Compound& compound = m_compounds[i];
            const Bits left = i == 0 ? 0 : Bits{1} << (i - 1);
            // For "ul.list > li a" the list sets bit 0 and its li bit 1. A span in the li matches
            // nothing but passes both on in `above`, so an a inside the span finds bit 1 there and
            // is selected.
            const bool possible =
                compound.after == Compound::After::Nothing ||
                (compound.after == Compound::After::Child ? (parent_matched & left) != 0
                                                          : (parent_above & left) != 0);
            if (!possible || !matches_compound(compound, element)) continue;
            matched |= Bits{1} << i;
            // A compound selects only when it ends its complex selector. One flag for all of them
            // keeps an element that several selectors of a list match from being returned twice.
            const bool last =
                i + 1 == m_compounds.size() || m_compounds[i + 1].after == Compound::After::Nothing;
            selected = selected || last;
        }
        if (selected) found.push_back(element);
        // Elements that match nothing are pushed too: their children look for them as the parent
        // and inherit `above`.
        open.push_back({element.raw(), matched, parent_above | matched});
        return false;
    });
    if (cancelled) found.clear();
    return found;
}

}  // namespace paperlark::html
