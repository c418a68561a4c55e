// Advertising lines that pirate and mirror sites stamp into chapters: found by their
// repetition across the book and by their look (a domain name, "记住本站网址"), chosen by
// the user, and removed from the book only, never from the chapter files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "book/stamps.h"

namespace paperlark::simplify {
class Converter;
}

namespace paperlark::cleaning {

// A line is listed when it stands in at least this share of the chapters, and in at least
// kRepeatMin of them, or when it looks like an advertisement.
inline constexpr double kRepeatShare = 0.3;
inline constexpr std::size_t kRepeatMin = 3;
// A chapter's start and end: this many lines after its heading, and before its end.
inline constexpr std::size_t kEdgeLines = 3;

enum class Kind { Line, Fragment };

struct Candidate {
    std::string text;    // as it stands in a chapter
    std::string folded;  // what is compared
    Kind kind = Kind::Line;
    std::size_t chapters = 0;  // how many chapters hold it
    bool advert = false;
    bool at_edge = false;  // at the start or end of most chapters that hold it
    bool checked = false;  // the choice offered: advertisements at the edges, fragments
};

// Goes through the chapters once, as the merge reads them.
class Finder {
  public:
    // A chapter file's text, its heading line first (never a candidate).
    void add_chapter(std::string_view text);
    std::size_t chapters() const { return m_chapters; }
    // The candidates, the most widespread first.
    std::vector<Candidate> candidates() const;
    // What the cleaner would remove from the chapters added, every line counted.
    template <typename Cleaner>
    void count(Cleaner& cleaner, std::size_t& lines, std::size_t& fragments) const {
        const std::atomic<bool> never{false};
        count(cleaner, lines, fragments, never, [](std::size_t, std::size_t) {});
    }
    // The same on a thread of its own: `progress` gets the distinct lines judged and their
    // number after each; a set `cancel` ends it early, with a count that means nothing.
    template <typename Cleaner, typename Progress>
    void count(Cleaner& cleaner, std::size_t& lines, std::size_t& fragments,
               const std::atomic<bool>& cancel, Progress&& progress) const {
        std::size_t done = 0;
        for (const auto& [key, seen] : m_seen) {
            if (cancel) return;
            progress(done++, m_seen.size());
            if (seen.lines == 0) continue;
            const auto [removed, cut] = cleaner.judge_folded(key);
            if (removed) lines += seen.lines;
            fragments += cut * seen.lines;
        }
        progress(done, m_seen.size());
    }

  private:
    struct Seen {
        std::string text;  // kept from the second chapter on, or at once for advertisements
        Kind kind = Kind::Line;
        std::size_t chapters = 0;
        std::size_t at_edge = 0;
        std::size_t last_chapter = 0;
        std::size_t lines = 0;  // every line that folds to it, all chapters
        bool advert = false;
        bool domain = false;  // an address of its own
        bool words = false;   // words that name an address
        bool stamp = false;   // a stamp line whole
    };
    void note(std::string key, std::string_view text, Kind kind, bool advert, bool edge,
              bool stamp);
    std::unordered_map<std::string, Seen> m_seen;
    std::size_t m_chapters = 0;
};

// One line of the rules: a plain text or "re:" and a regular expression, matched against
// lines after folding. A plain rule removes the lines that are it and, when it looks like
// an advertisement, the places where it stands inside other lines; a pattern removes
// what it matches, the whole line when it matches the whole line.
struct Rule {
    std::string line;  // as written
    bool regex = false;
    std::string error;  // why it is ignored; empty when it is used
};

// The rules of a rules file: one a line; blank lines and lines that begin with "#" skipped.
std::vector<Rule> parse_rules(std::string_view text);

// The rules file: a heading comment, the choice of Simplified Chinese when made, then the
// rules, each on its line.
std::string rules_file_text(const std::vector<std::string>& rules, bool simplify = false);

// The rules file of a choice in the dialog: the checked found lines, each plain text even
// when it begins with "re:", then the user's rules text. The dialog's preview and count
// read the same rules as the merge, so that they show what the merge writes.
std::string chosen_rules_text(const std::vector<std::string>& found, std::string_view own_rules,
                              bool simplify = false);

// Whether the rules file asks for Simplified Chinese (a comment line of its own).
bool wants_simplified(std::string_view text);

// Whether a book in this encoding holds what Traditional to Simplified writes (a Unicode
// encoding, GB18030 or GBK), and the messages when it does not or OpenCC cannot load.
bool can_hold_simplified(std::string_view encoding);
std::string unholdable_message(const std::string& encoding);
std::string simplify_failed_message(const std::string& why);

// In the save directory, beside the records; never collected as a chapter.
inline constexpr const char* kRulesFileName = "@ clean.txt";
// The dialog writes a few dozen short lines, some kilobytes, and every rule is tried on
// every line of the book: a file of more than a megabyte is no one's rules (a book saved
// under this name, say) and would hold the window for long, so it is refused unread.
inline constexpr std::size_t kRulesFileLimit = std::size_t{1} << 20;

struct Counts {
    std::size_t lines = 0;
    std::size_t fragments = 0;
};

// What becomes of one line: removed whole, or spans (bytes of the line) cut from it.
struct LineVerdict {
    bool removed = false;
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    std::size_t fragments = 0;  // what the cuts count for, as on the folded line
};

class Cleaner {
  public:
    // Invalid patterns get their error and are left out.
    explicit Cleaner(std::vector<Rule>& rules);
    ~Cleaner();
    Cleaner(const Cleaner&) = delete;
    Cleaner& operator=(const Cleaner&) = delete;

    bool empty() const;
    // The work each pattern may take over all lines (pattern::Pattern::kBudget unless set),
    // and a flag that, once set, makes the patterns match nothing more.
    void limit(std::uint64_t ticks, const std::atomic<bool>* cancel = nullptr);
    LineVerdict judge(std::string_view line);
    // The same on a folded line: whether it goes, and how many fragments are cut.
    std::pair<bool, std::size_t> judge_folded(const std::string& folded);
    // The text less what the rules remove; the heading line (the first) is kept.
    std::string clean(std::string_view chapter, Counts& counts);

  private:
    struct Compiled;
    // The spans of the folded line that the rules match; true when it goes whole.
    bool spans_of(const std::string& text, std::vector<std::pair<std::size_t, std::size_t>>& spans);
    // The one decision on a folded line that the preview, the count and the merge share:
    // removed whole, or the spans cut, each with the marks that enclosed it.
    LineVerdict decide(const std::string& folded);
    std::vector<std::unique_ptr<Compiled>> m_rules;
    std::vector<Rule>* m_sources;
};

// A book's cleaning, applied to each chapter's text before the book is written: the
// rules, then Traditional to Simplified when asked for.
class BookCleaning {
  public:
    BookCleaning(std::vector<Rule> rules, bool simplify);
    ~BookCleaning();
    BookCleaning(const BookCleaning&) = delete;
    BookCleaning& operator=(const BookCleaning&) = delete;

    void operator()(std::string& text);
    // A flag that, once set, makes the rules match nothing more (a cleaning cut short).
    void set_cancel(const std::atomic<bool>* cancel);
    const Counts& counts() const { return m_counts; }
    // Why Simplified Chinese cannot be had, when asked for and OpenCC cannot load.
    std::string simplify_error() const;

  private:
    std::vector<Rule> m_rules;
    Cleaner m_cleaner;
    std::unique_ptr<simplify::Converter> m_converter;
    Counts m_counts;
};

}  // namespace paperlark::cleaning
