// CSS selectors over the document tree, the subset that names parts of a page: type
// selectors and "*", "#id", ".class", "[attr]", "[attr=value]", "[attr^=value]",
// "[attr*=value]", "[attr$=value]" (values quoted or not), the descendant and child
// combinators, and lists separated by ",".
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/html.h"

namespace paperlark::html {

// Longer selectors, or more compounds ("ul.list", "li", "a" in "ul.list > li a") in all
// of a list, are refused: matching costs the page's elements times the compounds.
inline constexpr std::size_t kMaxSelectorBytes = 1024;
inline constexpr std::size_t kMaxCompounds = 32;

class Selector {
  public:
    // Nothing, with the reason in `error`, when the text is no selector of the subset or
    // passes the bounds above.
    static std::optional<Selector> parse(std::string_view text, std::string& error);

    // Every matching element in document order; the cost is the page's elements times
    // the selector's compounds. Nothing once `cancel` is set.
    std::vector<Node> select(const Document& document,
                             const std::atomic<bool>* cancel = nullptr) const;

  private:
    struct Attribute {
        enum class Test { Present, Equals, Begins, Contains, Ends } test = Test::Present;
        std::string name;
        std::string value;
        std::vector<std::size_t> borders;  // for Contains: of each prefix of the value
    };
    struct Compound {
        std::string type;  // empty: any
        std::vector<std::string> ids;
        std::vector<std::string> classes;  // sorted, each once
        std::vector<Attribute> attributes;
        // The combinator on its left; Nothing for the first of a complex selector.
        enum class After { Nothing, Descendant, Child } after = After::Nothing;
    };

    static bool matches_compound(const Compound& compound, Node element);
    static std::vector<std::size_t> borders_of(std::string_view wanted);
    static bool contains(std::string_view value, const Attribute& attribute);

    std::vector<Compound> m_compounds;  // left to right, one complex selector after another
};

}  // namespace paperlark::html
