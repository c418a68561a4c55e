// "只保留新章节": drops from the chapter list every row that the crawl record of the save
// directory shows as crawled with text, so that a grown book's new chapters can be
// crawled alone. The rows that stay keep their chapter numbers, so that their files sort
// after those crawled before. No Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "state/app_state.h"

namespace paperlark {

// The chapters that a crawl record names as crawled with text (more than 0 characters),
// read line by line; a row matches in the form the record stores addresses in (tabs and
// line breaks removed), joined as the crawl joins it. An entry written under another
// table-of-contents address matches only as written.
class CrawledChapters {
  public:
    explicit CrawledChapters(std::string_view toc_address);
    // The record's next line.
    void read_line(std::string_view line);
    bool contains(std::string_view href) const;

  private:
    void add(const std::string& written);

    std::string m_address;
    std::optional<std::string> m_entry_address;  // of the entry being read
    std::unordered_set<std::string> m_joined;
    std::unordered_set<std::string> m_written;
};

// "只保留新章节" in the chapter list's context menu.
void keep_new_chapters(App& app);

// Whether the command has something to work on: idle controls and a list with rows.
bool keep_new_chapters_enabled(const AppState& s);

}  // namespace paperlark
