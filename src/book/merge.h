// "⑤ 合并": joins every ".txt" file of the save directory tree, in name order, into
// the book file, and offers to delete the chapter files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"

namespace paperlark {

// "⑤ 合并".
void but_merge_clicked(App& app);

// "追加到已有书籍": the same, but the chapters are added to the end of the book that is
// there (the whole new book renamed into place), and a chapter already at its end is
// refused. Without the book of the shown name nothing changes: a message names the
// directory's other text files, one of which may be the book under another name.
void but_append_clicked(App& app);

// The merge with each chapter's text passed through `filter` before it is written (a
// cleaned book); the chapter files stay as they are.
using TextFilter = std::function<void(std::string& text)>;
void merge_filtered(App& app, const TextFilter& filter);

// What the merge shares with the other books made of the chapter files.
namespace book {

inline constexpr const char* kTitle = "合并文件";

struct Chapters {
    std::string directory;           // the save directory, without a trailing separator
    std::string book_base;           // the text book's path without ".txt"
    std::vector<std::string> files;  // in merge order
    std::string encoding;            // of the chapter files and the book
};

// The text of the book's rules file, "" when there is none. Nothing when it is there but
// cannot be read or is over cleaning::kRulesFileLimit, with `problem` naming it: such a
// file is neither used nor replaced.
std::optional<std::string> read_rules_file(const std::string& directory, std::string& problem);

// The cleaning that the book's rules file asks for (the rules and Simplified Chinese),
// or nothing when the save directory has none or it asks for nothing; `problem` says why
// it cannot be done (the file unreadable or too large, Simplified Chinese in an encoding
// that cannot hold it, OpenCC).
TextFilter saved_cleaning(const std::string& directory, const std::string& encoding,
                          std::string& problem);

// The merge's checks (busy, save path, book name, chapter files, encoding) and its
// collection; nothing after the merge's message.
std::optional<Chapters> collect_chapters(App& app);

// Reads a whole chapter file into `bytes`; on failure `message` is the merge's text.
bool read_chapter(const std::string& path, std::string& bytes, std::string& message);
std::string undecodable_message(const std::string& path, const std::string& encoding);
std::string unwritable_message(const std::string& book, const std::string& reason);

// Marks a merge on the stack, which crawls and other merges wait for.
class MergeGuard {
  public:
    explicit MergeGuard(AppState& state) : m_state(state) { m_state.merging = true; }
    ~MergeGuard() { m_state.merging = false; }
    MergeGuard(const MergeGuard&) = delete;
    MergeGuard& operator=(const MergeGuard&) = delete;

  private:
    AppState& m_state;
};

// The merge's end once `book` is written: status line, idle looks, the question
// `question` and, answered Yes, the deletion of the chapter files.
void finish_book(App& app, const std::vector<std::string>& files, const std::string& book,
                 const std::string& question);

}  // namespace book

}  // namespace paperlark
