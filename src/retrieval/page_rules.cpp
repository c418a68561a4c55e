/*
 * Turns the selector settings into parsed rules for reading pages. Both functions walk the same
 * table of keys, so a new selector setting needs only a row there to be checked and loaded.
 */
#include "retrieval/page_rules.h"

namespace paperlark {

namespace {

struct Key {
    const char* name;
    const std::string Settings::*text;
    std::optional<html::Selector> PageRules::*rule;
};

constexpr Key kKeys[] = {
    {"TOC_SELECTOR", &Settings::toc_selector, &PageRules::toc},
    {"CONTENT_SELECTOR", &Settings::content_selector, &PageRules::content},
    {"REMOVE_SELECTOR", &Settings::remove_selector, &PageRules::remove},
};

}  // namespace

std::optional<std::string> selector_problem(const Settings& settings) {
    for (const Key& key : kKeys) {
        const std::string& text = settings.*key.text;
        if (text.empty()) continue;
        std::string error;
        if (!html::Selector::parse(text, error))
            return std::string("设置 ") + key.name + " 无法使用：" + error +
                   "。请修改 setup.ini 后重新启动程序";
    }
    return std::nullopt;
}

PageRules page_rules(const Settings& settings) {
    PageRules rules;
    for (const Key& key : kKeys) {
        const std::string& text = settings.*key.text;
        if (text.empty()) continue;
        std::string error;
        // The error is dropped here, so a selector that does not parse goes unreported unless
        // selector_problem was asked first. An empty setting leaves its rule unset.
        rules.*key.rule = html::Selector::parse(text, error);
    }
    return rules;
}

}  // namespace paperlark
