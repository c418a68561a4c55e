// "只保留新章节": drops from the chapter list every row that the crawl record of the save
// directory shows as crawled with text, so that a grown book's new chapters can be
// crawled alone. The rows that stay keep their chapter numbers, so that their files sort
// after those crawled before. No Qt.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shell/app_state.h"

namespace paperlark {

// The addresses ("网址=" lines) of the crawl record's entries with more than 0 characters.
std::vector<std::string> crawled_addresses(const std::vector<std::string>& lines);

// Tells rows whose chapter the record names, joined as the crawl joins them; an entry
// written under another table-of-contents address matches only as written.
class CrawledChapters {
  public:
    CrawledChapters(std::string_view toc_address, const std::vector<std::string>& addresses);
    bool contains(std::string_view href) const;

  private:
    std::string m_address;
    std::unordered_set<std::string> m_joined;
    std::unordered_set<std::string> m_written;
};

void keep_new_chapters(App& app);

// Whether the command can be given now: idle controls and a list with rows.
bool keep_new_chapters_enabled(const AppState& s);

}  // namespace paperlark
