// Pages that a site serves in place of a chapter when it throttles or blocks a
// crawler, told by the rules the user set in setup.ini. Without rules nothing is a
// block page. Knows nothing of fetching or of the crawl.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace paperlark {

class BlockRules {
  public:
    explicit BlockRules(const Settings& settings);

    // True when the chapter text or the response status marks a block page.
    bool blocks(std::string_view text, long status) const;
    // The same for one page of a chapter over several: all but the chapter's length.
    bool blocks_page(std::string_view text, long status) const;
    // Whether a whole chapter's text is shorter than MIN_CHAPTER_CHARS.
    bool too_short(std::string_view text) const;

  private:
    std::size_t m_min_chars;
    std::vector<std::string> m_phrases;  // folded
    bool m_http_error_fails;
};

// Full-width ASCII (U+FF01 to U+FF5E) and the ideographic space as their half-width forms.
std::string fold_width(std::string_view utf8);

}  // namespace paperlark
