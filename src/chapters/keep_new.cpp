/*
 * Removes rows from the chapter list by comparing their addresses with those in the crawl record.
 * The command streams the record into CrawledChapters, which keeps one set of addresses as written
 * and one of joined addresses. It then tests each row with contains() and copies the misses into a
 * second list. The record has to be read to its end before the first row is tested, and the list
 * is touched only once at least one row is known to go.
 */
#include "chapters/keep_new.h"

#include <charconv>

#include "base/shorten.h"
#include "records/records.h"
#include "retrieval/address.h"
#include "retrieval/chapter.h"

namespace paperlark {

namespace {

constexpr const char* kTitle = "只保留新章节";

}  // namespace

CrawledChapters::CrawledChapters(std::string_view toc_address)
    : m_address(record_address(toc_address)) {}

void CrawledChapters::read_line(std::string_view line) {
    if (line.starts_with("[")) {
        // A new entry begins: an address whose count line never came is dropped, so that it cannot
        // pair with this entry's count.
        m_entry_address.reset();
    } else if (line.starts_with("网址=")) {
        m_entry_address = std::string(line.substr(std::string_view("网址=").size()));
    } else if (line.starts_with("字符数=") && m_entry_address) {
        const std::string_view digits = line.substr(std::string_view("字符数=").size());
        unsigned long long characters = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), characters);
        // The count must be digits to the end and above zero: "1520" adds the address, while "0",
        // "12x" and an empty value add nothing.
        if (ec == std::errc() && end == digits.data() + digits.size() && characters > 0)
            add(*m_entry_address);
        m_entry_address.reset();
    }
}

void CrawledChapters::add(const std::string& written) {
    // An address already seen was also joined then, so repeated entries cost one lookup.
    if (!m_written.insert(written).second) return;
    // Written as the table-of-contents address followed by the href.
    if (!m_address.empty() && written.starts_with(m_address))
        m_joined.insert(join_address(m_address, written.substr(m_address.size())));
}

bool CrawledChapters::contains(std::string_view href) const {
    const std::string stored = record_address(href);
    // The first test finds an entry by its exact text, the second one whose href is spelled
    // differently but joins to the same address.
    return m_written.contains(m_address + stored) ||
           m_joined.contains(join_address(m_address, stored));
}

bool keep_new_chapters_enabled(const AppState& s) {
    return s.looks[Control::btn_del] && s.list.size() > 0;
}

void keep_new_chapters(App& app) {
    AppState& s = app.state;
    if (!keep_new_chapters_enabled(s)) return;
    const std::string directory = pass_directory(s.save_path);
    const std::string shown = "“" + shorten(directory + "\\" + s.settings.crawl_record_name) + "”";
    // Read as a stream: a record of long retry loops holds hundreds of megabytes.
    CrawledChapters crawled(s.toc_address);
    std::string reason;
    bool missing = false;
    if (!for_each_record_line(
            directory + "/" + s.settings.crawl_record_name, record_encoding(s.settings),
            [&](std::string_view line) { crawled.read_line(line); }, reason, &missing)) {
        app.ui.information(
            kTitle, missing ? "未找到抓取记录" + shown + "，列表未改动！请检查保存路径是否正确。"
                            : "无法读取抓取记录" + shown + "：" + reason + "，列表未改动！");
        return;
    }

    ChapterList& list = s.list;
    ChapterList kept;
    for (std::size_t p = 0; p < list.size(); ++p) {
        if (crawled.contains(list.hrefs[p])) continue;
        // Numbers stay with the rows: their files sort after the chapters crawled before.
        kept.append(list.rows[p], list.hrefs[p], list.numbers[p]);
    }
    // Counted before the moves below, which empty `kept`.
    const std::size_t removed = list.size() - kept.size();
    if (removed == 0) {
        app.ui.information(kTitle, "抓取记录" + shown + "中没有列表中已抓取的章节，列表未改动！");
        return;
    }
    list.rows = std::move(kept.rows);
    list.hrefs = std::move(kept.hrefs);
    list.numbers = std::move(kept.numbers);
    // Selected positions refer to the list before the removal.
    list.selection.clear();
    list.changed();
    // The positions of an earlier pass would name other rows.
    s.failed_rows.clear();
    s.status_text = "已移除已抓取的章节" + std::to_string(removed) + "篇，余下新章节" +
                    std::to_string(list.size()) + "篇。";
}

}  // namespace paperlark
