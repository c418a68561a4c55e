#include "retrieval/selector.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace paperlark::html {

namespace {

bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}
    bool done() const { return m_at >= m_text.size(); }
    char peek() const { return done() ? '\0' : m_text[m_at]; }
    void skip() { ++m_at; }
    std::size_t at() const { return m_at; }
    bool skip_blanks() {
        const std::size_t start = m_at;
        while (!done() && blank(m_text[m_at])) ++m_at;
        return m_at > start;
    }
    std::string name() {
        const std::size_t start = m_at;
        while (!done() && name_char(m_text[m_at])) ++m_at;
        return std::string(m_text.substr(start, m_at - start));
    }
    std::optional<std::string> quoted() {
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
    Complex complex;  // left to right while read
    bool child_pending = false;
    const auto fail = [&](const std::string& why) {
        error = why;
        return std::nullopt;
    };
    const auto finish = [&]() -> bool {
        if (complex.empty() || child_pending) return false;
        std::reverse(complex.begin(), complex.end());
        selector.m_list.push_back(std::move(complex));
        complex.clear();
        return true;
    };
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
        if (!complex.empty() && !child_pending && !spaced)
            return fail("第 " + std::to_string(in.at() + 1) + " 个字符“" + std::string(1, c) +
                        "”无法识别");
        Compound compound;
        compound.child_of_next = child_pending;
        child_pending = false;
        bool any = false;
        if (in.peek() == '*') {
            in.skip();
            any = true;
        } else if (name_char(in.peek())) {
            compound.type = lower(in.name());
            any = true;
        }
        for (;;) {
            const char part = in.peek();
            if (part == '#' || part == '.') {
                in.skip();
                std::string name = in.name();
                if (name.empty()) return fail(std::string("“") + part + "”后缺少名称");
                (part == '#' ? compound.ids : compound.classes).push_back(std::move(name));
            } else if (part == '[') {
                in.skip();
                in.skip_blanks();
                Attribute attribute;
                attribute.name = lower(in.name());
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
                        attribute.value = in.name();
                        if (attribute.value.empty()) return fail("属性选择器缺少值");
                    }
                    in.skip_blanks();
                }
                if (in.peek() != ']') return fail("属性选择器缺少“]”");
                in.skip();
                compound.attributes.push_back(std::move(attribute));
            } else {
                break;
            }
            any = true;
        }
        if (!any)
            return fail("第 " + std::to_string(in.at() + 1) + " 个字符“" + std::string(1, c) +
                        "”无法识别");
        complex.push_back(std::move(compound));
    }
    if (complex.empty() && selector.m_list.empty()) return fail("没有选择器");
    if (!finish()) return fail("选择器不完整");
    return selector;
}

bool Selector::matches_compound(const Compound& compound, Node element) {
    if (element.kind() != NodeKind::Element) return false;
    if (!compound.type.empty() && !element.is(compound.type)) return false;
    for (const std::string& id : compound.ids) {
        if (element.attribute_view("id") != std::optional<std::string_view>(id)) return false;
    }
    if (!compound.classes.empty()) {
        const std::string_view classes = element.attribute_view("class").value_or("");
        for (const std::string& wanted : compound.classes) {
            bool found = false;
            std::size_t start = 0;
            while (!found && start < classes.size()) {
                while (start < classes.size() && blank(classes[start])) ++start;
                std::size_t end = start;
                while (end < classes.size() && !blank(classes[end])) ++end;
                found = classes.substr(start, end - start) == wanted;
                start = end;
            }
            if (!found) return false;
        }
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
                if (attribute.value.empty() || !value->starts_with(attribute.value)) return false;
                break;
            case Attribute::Test::Contains:
                if (attribute.value.empty() ||
                    value->find(attribute.value) == std::string_view::npos)
                    return false;
                break;
            case Attribute::Test::Ends:
                if (attribute.value.empty() || !value->ends_with(attribute.value)) return false;
                break;
        }
    }
    return true;
}

// What parts of one complex selector match where, remembered per element, so that the
// descendant combinator costs one climb per element for the whole document.
class Selector::Memo {
  public:
    explicit Memo(const Complex& complex)
        : m_complex(complex), m_match(complex.size()), m_above(complex.size()) {}

    // Whether the compounds from `index` leftwards match with `element` for the one at index.
    bool match(std::size_t index, Node element) {
        auto& memo = m_match[index];
        if (const auto it = memo.find(element.raw()); it != memo.end()) return it->second;
        bool result = matches_compound(m_complex[index], element);
        if (result && index + 1 < m_complex.size()) {
            if (m_complex[index].child_of_next) {
                const Node parent = element.parent();
                result = parent && parent.kind() == NodeKind::Element && match(index + 1, parent);
            } else {
                result = at_or_above(index + 1, element.parent());
            }
        }
        memo.emplace(element.raw(), result);
        return result;
    }

  private:
    // Whether `from` or an element above it matches from `index`.
    bool at_or_above(std::size_t index, Node from) {
        auto& memo = m_above[index];
        std::vector<const void*> climbed;
        bool result = false;
        for (Node up = from; up && up.kind() == NodeKind::Element; up = up.parent()) {
            if (const auto it = memo.find(up.raw()); it != memo.end()) {
                result = it->second;
                break;
            }
            climbed.push_back(up.raw());
            if (match(index, up)) {
                result = true;
                break;
            }
        }
        for (const void* node : climbed) memo.emplace(node, result);
        return result;
    }

    const Complex& m_complex;
    std::vector<std::unordered_map<const void*, bool>> m_match;
    std::vector<std::unordered_map<const void*, bool>> m_above;
};

std::vector<Node> Selector::select(const Document& document) const {
    std::vector<Memo> memos;
    for (const Complex& complex : m_list) memos.emplace_back(complex);
    std::vector<Node> found;
    document.for_each_element([&](Node e) {
        for (Memo& memo : memos) {
            if (memo.match(0, e)) {
                found.push_back(e);
                break;
            }
        }
        return false;
    });
    return found;
}

}  // namespace paperlark::html
