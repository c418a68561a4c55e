// The selectors of setup.ini (TOC_SELECTOR, CONTENT_SELECTOR, REMOVE_SELECTOR), parsed:
// each one set replaces the rule or the detection for its part of a page, in either mode.
#pragma once

#include <optional>
#include <string>

#include "retrieval/selector.h"
#include "settings/settings.h"

namespace paperlark {

struct PageRules {
    std::optional<html::Selector> toc;
    std::optional<html::Selector> content;
    std::optional<html::Selector> remove;
};

// The message naming the key of a selector that does not parse, or nothing.
std::optional<std::string> selector_problem(const Settings& settings);

// The selectors that are set and parse.
PageRules page_rules(const Settings& settings);

}  // namespace paperlark
