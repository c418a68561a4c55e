// CSS selectors over the document tree, the subset that names parts of a page: type
// selectors and "*", "#id", ".class", "[attr]", "[attr=value]", "[attr^=value]",
// "[attr*=value]", "[attr$=value]" (values quoted or not), the descendant and child
// combinators, and lists separated by ",". Matching runs from the right, climbing at most
// as far as the tree is deep.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/html.h"

namespace paperlark::html {

class Selector {
  public:
    // Nothing, with the reason in `error`, when the text is no selector of the subset.
    static std::optional<Selector> parse(std::string_view text, std::string& error);

    // Every matching element in document order; each element is looked at a bounded
    // number of times, however deep the page and however many combinators.

    std::vector<Node> select(const Document& document) const;

  private:
    struct Attribute {
        enum class Test { Present, Equals, Begins, Contains, Ends } test = Test::Present;
        std::string name;
        std::string value;
    };
    struct Compound {
        std::string type;  // empty: any
        std::vector<std::string> ids;
        std::vector<std::string> classes;
        std::vector<Attribute> attributes;
        bool child_of_next = false;  // ">" stands between it and the compound on its left
    };
    using Complex = std::vector<Compound>;  // right to left

    static bool matches_compound(const Compound& compound, Node element);
    class Memo;

    std::vector<Complex> m_list;
};

}  // namespace paperlark::html
