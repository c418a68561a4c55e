#include "book/clean_merge.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <unordered_map>

#include "base/codec.h"
#include "base/file_reading.h"
#include "base/fold.h"
#include "base/pattern.h"
#include "base/shorten.h"
#include "base/text.h"
#include "book/cleaning.h"
#include "book/cleaning_choice.h"
#include "book/epub.h"
#include "book/merge.h"
#include "records/records.h"

namespace paperlark {

namespace {

// Chapters read between two repaints of the progress in the status line.
constexpr std::size_t kBatch = 200;
// Chapters cleaned between two repaints: a rule may take long on each before its budget
// is spent.
constexpr std::size_t kCleanBatch = 50;
// The chapters the preview shows.
constexpr std::size_t kPreviewChapters = 3;
constexpr const char* kNothingChanged = "合并已取消，所有文件均未改动。";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (const cleaning::Rule& rule : cleaning::parse_rules(text)) lines.push_back(rule.line);
    return lines;
}

// The chapters as the cleaning leaves them, worked out off the window's thread before the
// book is written, by the text they were made from: the merge and the EPUB hand the filter
// texts, not file names. A text not found (a file changed since) is cleaned when written.
class CleanedChapters {
  public:
    void add(const std::string& text, std::string cleaned) {
        Entry& entry = m_entries[std::hash<std::string>{}(text)];
        entry.size = text.size();
        entry.changed = cleaned != text;
        entry.text = entry.changed ? std::move(cleaned) : std::string();
    }
    // Replaces `text` by its cleaned text, if it is known.
    bool take(std::string& text) const {
        std::string plain;
        if (text.find('\r') != std::string::npos) plain = with_line_feeds(text);
        const std::string& key = plain.empty() ? text : plain;
        const auto it = m_entries.find(std::hash<std::string>{}(key));
        if (it == m_entries.end() || it->second.size != key.size()) return false;
        if (it->second.changed) {
            text = it->second.text;
        } else if (!plain.empty()) {
            text = std::move(plain);
        }
        return true;
    }

  private:
    struct Entry {
        std::size_t size = 0;
        bool changed = false;
        std::string text;  // when changed
    };
    std::unordered_map<std::size_t, Entry> m_entries;
};

}  // namespace

void but_clean_merge_clicked(App& app) {
    const std::optional<book::Chapters> chapters = book::collect_chapters(app);
    if (!chapters) return;
    AppState& s = app.state;
    const std::string& encoding = chapters->encoding;
    const std::string page_encoding = s.encoding;
    const std::string save_path = s.save_path;
    const std::vector<std::string>& files = chapters->files;

    // What was chosen for this book before; a file that cannot be read is left alone
    // before the search, never replaced by this choice.
    std::string problem;
    const std::optional<std::string> read = book::read_rules_file(chapters->directory, problem);
    if (!read) {
        app.ui.information(book::kTitle, problem + kNothingChanged);
        return;
    }
    const std::string& saved = *read;
    std::vector<std::string> saved_rules = lines_of(saved);

    // Every chapter once, off the window's thread, the progress in the status line.
    auto finder = std::make_shared<cleaning::Finder>();
    std::vector<std::string> preview;
    std::string failure;
    {
        book::MergeGuard merging(s);
        const std::string status_before = s.status_text;
        codec::Decoder decoder(encoding);
        for (std::size_t from = 0; from < files.size() && failure.empty(); from += kBatch) {
            s.status_text = "正在查找广告行：" + std::to_string(from) + "/" +
                            std::to_string(files.size()) + "章……";
            bool cancelled = false;
            app.fetch([&](const std::atomic<bool>& cancel) {
                std::string chapter;
                std::string text;
                for (std::size_t i = from; i < std::min(files.size(), from + kBatch); ++i) {
                    if (cancel) {
                        cancelled = true;
                        return;
                    }
                    if (!book::read_chapter(files[i], chapter, failure)) return;
                    if (!decoder.decode(chapter, text)) {
                        failure = book::undecodable_message(files[i], encoding);
                        return;
                    }
                    text = with_line_feeds(std::move(text));
                    finder->add_chapter(text);
                    if (preview.size() < kPreviewChapters) preview.push_back(text);
                }
            });
            if (cancelled) {
                s.status_text = status_before;
                return;
            }
        }
        s.status_text = status_before;
    }
    if (!failure.empty()) {
        app.ui.information(book::kTitle, failure);
        return;
    }

    CleaningOffer offer;
    offer.chapters = finder->chapters();
    const std::vector<cleaning::Candidate> candidates = finder->candidates();
    for (const cleaning::Candidate& c : candidates) {
        FoundLine line;
        line.text = c.text;
        line.chapters = c.chapters;
        line.fragment = c.kind == cleaning::Kind::Fragment;
        line.checked = c.checked;
        // A line chosen before keeps its choice: written as a rule, it is checked.
        if (!saved.empty()) {
            const auto rule =
                std::find_if(saved_rules.begin(), saved_rules.end(), [&c](const std::string& r) {
                    return !r.starts_with("re:") && fold::text(r) == c.folded;
                });
            line.checked = rule != saved_rules.end();
            if (line.checked) saved_rules.erase(rule);
        }
        offer.found.push_back(std::move(line));
    }
    for (const std::string& rule : saved_rules) offer.rules += rule + "\n";
    offer.simplify = cleaning::wants_simplified(saved);
    offer.preview = std::move(preview);
    offer.count = [finder](const std::string& rules_text, const std::atomic<bool>& cancel,
                           const CleaningOffer::Progress& progress) {
        std::vector<cleaning::Rule> rules = cleaning::parse_rules(rules_text);
        cleaning::Cleaner cleaner(rules);
        cleaner.limit(pattern::Pattern::kBudget, &cancel);
        RemovalCount count;
        finder->count(cleaner, count.lines, count.fragments, cancel, progress);
        for (const cleaning::Rule& rule : rules) count.errors.push_back(rule.error);
        return count;
    };

    const CleaningChoice choice = app.ui.choose_cleaning(offer);
    if (choice.action == CleaningAction::Cancel) return;
    // A site pick or the directory chooser during the search: not the book that was shown.
    if (s.save_path != save_path || s.encoding != page_encoding) {
        app.ui.information(book::kTitle,
                           "查找广告行期间保存路径或编码已改变，请重新打开“清理广告后合并”。");
        return;
    }
    if (choice.simplify && choice.action == CleaningAction::Merge &&
        !cleaning::can_hold_simplified(encoding)) {
        app.ui.information(book::kTitle, cleaning::unholdable_message(encoding) + kNothingChanged);
        return;
    }
    std::vector<std::string> checked;
    for (std::size_t i = 0; i < offer.found.size() && i < choice.checked.size(); ++i)
        if (choice.checked[i]) checked.push_back(offer.found[i].text);
    const std::string rules_text =
        cleaning::chosen_rules_text(checked, choice.rules, choice.simplify);
    std::vector<cleaning::Rule> rules = cleaning::parse_rules(rules_text);

    // Nothing chosen: the plain book, and no rules kept.
    if (rules.empty() && !choice.simplify) {
        const std::string path = chapters->directory + "/" + cleaning::kRulesFileName;
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
            app.ui.information(book::kTitle, "无法删除文件“" + shorten(path) + "”：" +
                                                 system_reason(errno) +
                                                 "。合并已取消，所有文件均未改动。");
            return;
        }
        choice.action == CleaningAction::Epub ? but_epub_clicked(app) : but_merge_clicked(app);
        return;
    }
    auto cleaning = std::make_shared<cleaning::BookCleaning>(std::move(rules), choice.simplify);
    if (const std::string why = cleaning->simplify_error(); !why.empty()) {
        app.ui.information(book::kTitle, cleaning::simplify_failed_message(why) + kNothingChanged);
        return;
    }
    // Every chapter cleaned off the window's thread, the progress in the status line; a
    // close of the window ends it before any file changes.
    auto cleaned = std::make_shared<CleanedChapters>();
    {
        book::MergeGuard merging(s);
        const std::string status_before = s.status_text;
        codec::Decoder decoder(encoding);
        const std::atomic<bool>* closed = nullptr;
        bool cancelled = false;
        for (std::size_t from = 0; from < files.size() && failure.empty() && !cancelled;
             from += kCleanBatch) {
            s.status_text = "正在清理广告：" + std::to_string(from) + "/" +
                            std::to_string(files.size()) + "章……";
            app.fetch([&](const std::atomic<bool>& cancel) {
                closed = &cancel;
                cleaning->set_cancel(&cancel);
                std::string chapter;
                std::string text;
                for (std::size_t i = from; i < std::min(files.size(), from + kCleanBatch); ++i) {
                    if (!book::read_chapter(files[i], chapter, failure)) return;
                    if (!decoder.decode(chapter, text)) {
                        failure = book::undecodable_message(files[i], encoding);
                        return;
                    }
                    text = with_line_feeds(std::move(text));
                    std::string out = text;
                    (*cleaning)(out);
                    if (cancel) {
                        cancelled = true;
                        return;
                    }
                    cleaned->add(text, std::move(out));
                }
            });
            cleaning->set_cancel(nullptr);
        }
        s.status_text = status_before;
        if (cancelled || (closed && *closed)) return;
    }
    if (!failure.empty()) {
        app.ui.information(book::kTitle, failure);
        return;
    }
    // Kept with the book, so that the next time and an update clean the same way.
    try {
        replace_file(chapters->directory + "/" + cleaning::kRulesFileName, rules_text, "utf-8");
    } catch (const WriteError& e) {
        app.ui.information(book::kTitle, "无法写入文件“" + shorten(e.path) + "”：" + e.reason +
                                             "。这次的选择不会保存，合并照常进行。");
    }
    const TextFilter filter = [cleaning, cleaned](std::string& text) {
        if (!cleaned->take(text)) (*cleaning)(text);
    };
    if (choice.action == CleaningAction::Epub) {
        epub_filtered(app, filter);
    } else {
        merge_filtered(app, filter);
    }
}

}  // namespace paperlark
