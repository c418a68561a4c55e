// What a site's stamp looks like in a folded line (see fold::text): an address, the
// words by which a site names itself and its address, and the marks between them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace paperlark::cleaning {

// Where a domain name stands in folded text ("biquge.com", "m.xxx.la", "biquge点com").
std::optional<std::pair<std::size_t, std::size_t>> find_domain(std::string_view folded);
// A domain name, or words such as 记住、网址、手机版 together with an address.
bool looks_like_advert(std::string_view folded);
// Words that name an address: 地址、网址、域名、www…
bool names_address(std::string_view folded);
// The folded text less its addresses and a site's words (记住、本站、最快更新、无广告…),
// and whether there were addresses among them and words that only a site uses.
struct Stripped {
    std::string rest;
    bool address = false;
    bool site_name = false;
};
Stripped strip_site_words(std::string_view folded);
// What is left of a line once rules have cut from it, when it is no story: nothing, stops
// alone, or addresses and a site's words (one that only a site uses, or an address among
// them) with marks.
bool leftover(std::string_view folded);
// Nothing but punctuation, symbols and blanks.
bool only_marks(std::string_view text);
// A punctuation mark or symbol at byte `at`.
bool mark_at(std::string_view text, std::size_t at);
// A line that is a site's stamp whole: an advertisement whose other words are all a
// site's, so that nothing of the story is lost with it.
bool looks_like_stamp(std::string_view folded);
// The address found at `domain` in a line of the story, with the site's words and marks
// that go with it ("请记住本书首发域名:biquge.la", "https://www.x.cc/b/1"), but none of the
// story's: a word of one character (请, 到) may as well be the story's.
std::pair<std::size_t, std::size_t> address_phrase(std::string_view folded,
                                                   std::pair<std::size_t, std::size_t> domain);

}  // namespace paperlark::cleaning
