// The chapter-text detection as it stood before the sibling merging and the word-wise
// class names: a frozen copy for article_bench to time and score beside today's.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "retrieval/detect_text.h"

namespace paperlark::before {

std::string detect_chapter_text(std::string_view utf8_page, const PageRules* rules = nullptr);
std::string detect_chapter_text(const html::Document& doc, const PageRules* rules = nullptr,
                                const std::atomic<bool>* cancel = nullptr);

}  // namespace paperlark::before
