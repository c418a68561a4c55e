#include "book/merge.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "base/codec.h"
#include "base/file_reading.h"
#include "base/shorten.h"
#include "base/temporary_files.h"
#include "base/text.h"
#include "book/cleaning.h"
#include "records/records.h"
#include "retrieval/toc.h"
#include "state/status.h"

namespace paperlark {

namespace {

namespace fs = std::filesystem;

using book::kTitle;
constexpr const char* kNothingChanged = "合并已取消，所有文件均未改动。";

bool is_text_file_name(const std::string& name) {
    if (name.size() < 4) return false;
    return ascii_lower(std::string_view(name).substr(name.size() - 4)) == ".txt";
}

// Top-down: a directory's own files by code point, then each subdirectory in listing
// order. Links to directories are not followed; unreadable directories are skipped.
void collect(const fs::path& directory, const std::string& prefix, const std::string& skip,
             std::vector<std::string>& out) {
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return;
    std::vector<std::string> files;
    std::vector<std::pair<fs::path, std::string>> subdirectories;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        const bool is_directory = it->is_directory(type_ec);  // through a link too
        if (is_directory && !it->is_symlink(type_ec)) {
            subdirectories.emplace_back(it->path(), prefix + "/" + name);
        } else if (!is_directory && is_text_file_name(name) && name != skip) {
            // Also what is no regular file (a dangling link, a FIFO): reading it fails
            // with a message instead of leaving a chapter out unseen.
            files.push_back(name);
        }
    }
    std::sort(files.begin(), files.end());  // byte order of UTF-8 is code point order
    for (const std::string& name : files) out.push_back(prefix + "/" + name);
    for (const auto& [path, shown] : subdirectories) collect(path, shown, {}, out);
}

// The directory's own files, the rules file of a cleaned book never among them.
void collect_top(const fs::path& directory, const std::string& shown, const std::string& book,
                 std::vector<std::string>& out) {
    collect(directory, shown, book, out);
    const std::string rules = shown + "/" + cleaning::kRulesFileName;
    out.erase(std::remove(out.begin(), out.end(), rules), out.end());
}

// The book is written file by file under a temporary name and renamed into place only
// when it is complete, so that a failed merge leaves the previous book as it was.
class BookWriter {
  public:
    BookWriter(const std::string& directory, std::string path)
        : m_temp(temporary_path(directory, ".book")),
          m_path(std::move(path)),
          m_file(std::fopen(m_temp.c_str(), "wb")) {
        if (!m_file) {
            m_error = errno;
        } else {
            std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);  // few large writes
        }
    }
    ~BookWriter() {
        if (m_file) std::fclose(m_file);
        if (!m_done) std::remove(m_temp.c_str());
    }
    bool write(std::string_view bytes) {
        if (m_file && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) {
            m_error = errno;
        }
        return m_error == 0;
    }
    // Text whose line ends are single bytes: CR LF and a lone CR are written as LF.
    bool write_with_line_feeds(std::string_view bytes) {
        for (std::size_t cr; (cr = bytes.find('\r')) != std::string_view::npos;) {
            if (!write(bytes.substr(0, cr)) || !write("\n")) return false;
            bytes.remove_prefix(cr + (cr + 1 < bytes.size() && bytes[cr + 1] == '\n' ? 2 : 1));
        }
        return write(bytes);
    }
    bool finish() {
        if (m_error != 0) return false;
        std::FILE* file = std::exchange(m_file, nullptr);
        // On disk before it replaces the old book, so that a power cut leaves one of them.
        const bool synced = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
        if (!synced) m_error = errno;
        if (std::fclose(file) != 0 || !synced || std::rename(m_temp.c_str(), m_path.c_str()) != 0) {
            if (m_error == 0) m_error = errno;
            return false;
        }
        m_done = true;
        return true;
    }
    std::string reason() const { return system_reason(m_error); }

  private:
    std::string m_temp;
    std::string m_path;
    std::FILE* m_file;
    int m_error = 0;
    bool m_done = false;
};

// A chapter file's name: the number in at least `width` digits, then a blank.
bool is_chapter_file_name(std::string_view name, int width) {
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    return digits >= static_cast<std::size_t>(width) && digits < name.size() && name[digits] == ' ';
}

// Names the missing book and the directory's other text files, one of which is likely
// the book under the name it was merged under.
std::string missing_book_message(const std::string& book, const std::string& directory,
                                 const std::vector<std::string>& files, int width) {
    constexpr std::size_t kShown = 5;
    std::vector<std::string> others;
    for (const std::string& file : files) {
        const std::string_view name = std::string_view(file).substr(directory.size() + 1);
        if (name.find('/') == std::string_view::npos && !is_chapter_file_name(name, width))
            others.emplace_back(name);
    }
    std::string text = "未找到要追加的书籍“" + shorten(book) + "”。";
    if (others.empty())
        return text + "保存目录中没有其他书籍文件，尚未合并过的书籍请使用“⑤ 合并”。" +
               kNothingChanged;
    text += "保存目录中有这些不是章节文件的文本文件：";
    for (std::size_t i = 0; i < others.size() && i < kShown; ++i)
        text += (i > 0 ? "、“" : "“") + shorten(others[i]) + "”";
    if (others.size() > kShown) text += "等" + std::to_string(others.size()) + "个";
    return text + "。如果其中有要追加的书籍，请把它的名称（不含“.txt”）填入书籍名称框后再追加。" +
           kNothingChanged;
}

}  // namespace

namespace book {

std::optional<Chapters> collect_chapters(App& app) {
    AppState& s = app.state;
    if (codec::count_code_points(s.save_path) < 2) {
        app.ui.information(kTitle, "请先指定要保存的目录！");
        return std::nullopt;
    }
    if (s.book_name.empty()) {
        app.ui.information(kTitle, "请先输入书籍名称！");
        return std::nullopt;
    }
    const std::string book_name = file_safe_title(s.book_name) + ".txt";
    Chapters chapters;
    std::string& directory = chapters.directory;
    directory = s.save_path;
    chapters.book_base = directory + (directory.ends_with("/") ? "" : "/") +
                         book_name.substr(0, book_name.size() - 4);
    if (directory.size() > 1 && directory.ends_with("/")) directory.pop_back();

    // The book itself is never read into the book nor deleted with the chapters.
    collect_top(directory, directory, book_name, chapters.files);
    if (chapters.files.empty()) {
        app.ui.information(kTitle, "指定的保存路径中未找到章节文件！\n请检查保存路径是否正确！");
        return std::nullopt;
    }
    if (!codec::known(s.encoding)) {
        app.ui.information(kTitle, unknown_encoding_text(s.encoding));
        return std::nullopt;
    }
    const Settings settings = s.files_settings(directory);
    if (auto problem = file_encoding_problem(settings)) {
        app.ui.information(kTitle, *problem);
        return std::nullopt;
    }
    chapters.encoding = files_encoding(settings, s.encoding);
    return chapters;
}

bool read_chapter(const std::string& path, std::string& bytes, std::string& message) {
    std::string reason;
    if (read_regular_file(path, bytes, reason)) return true;
    message = "无法读取文件“" + shorten(path) + "”：" + reason + "。" + kNothingChanged;
    return false;
}

std::string undecodable_message(const std::string& path, const std::string& encoding) {
    return "文件“" + shorten(path) + "”无法按“" + shorten(encoding) + "”编码读取。" +
           kNothingChanged;
}

std::string unwritable_message(const std::string& book, const std::string& reason) {
    return "无法写入文件“" + shorten(book) + "”：" + reason + "。" + kNothingChanged;
}

void finish_book(App& app, const std::vector<std::string>& files, const std::string& book,
                 const std::string& question) {
    AppState& s = app.state;
    const long long count = static_cast<long long>(files.size());
    show_process(app, count, count,
                 "合并完成！一共合并章节" + std::to_string(count) + "篇。请查看文件“" + book + "”");
    set_but_status(app, true);
    const bool remove = app.ui.ask_yes_no(kTitle, question);
    s.crawl_state = CrawlState::Idle;
    if (remove) {
        std::string kept;
        for (const std::string& file : files) {
            // A file gone already counts as deleted.
            if (std::remove(file.c_str()) != 0 && errno != ENOENT) kept += "\n" + file;
        }
        if (!kept.empty()) app.ui.information(kTitle, "以下章节文件无法删除：" + kept);
    }
    s.looks.retry_colour = Colour::Black;
    s.looks.merge_colour = Colour::Black;
}

}  // namespace book

namespace {

enum class BookMode { Replace, Append };

void merge_book(App& app, BookMode mode, TextFilter filter = {}) {
    const std::optional<book::Chapters> chapters = book::collect_chapters(app);
    if (!chapters) return;
    const std::string& directory = chapters->directory;
    const std::vector<std::string>& files = chapters->files;
    const std::string shown_book = chapters->book_base + ".txt";
    const std::string& encoding = chapters->encoding;
    // An update is cleaned as the book was.
    if (mode == BookMode::Append && !filter) {
        std::string problem;
        filter = book::saved_cleaning(directory, encoding, problem);
        if (!problem.empty()) {
            app.ui.information(kTitle, problem + kNothingChanged);
            return;
        }
    }

    std::string old_book;
    std::error_code ec;
    const bool appending = mode == BookMode::Append;
    // Never a merge in its place: under another name the old book would be merged in
    // as one more text file, after the new chapters.
    if (appending && !fs::exists(fs::symlink_status(shown_book, ec))) {
        app.ui.information(kTitle, missing_book_message(shown_book, directory, files,
                                                        app.state.settings.digital_width));
        return;
    }
    if (appending) {
        std::string message;
        if (!book::read_chapter(shown_book, old_book, message)) {
            app.ui.information(kTitle, message);
            return;
        }
    }

    book::MergeGuard merging(app.state);
    remove_stale_temporaries(directory);
    // Files already in a byte-compatible encoding are checked, not converted: their
    // bytes go into the book as they are, with line ends rewritten.
    codec::Checker checker(encoding);
    const bool bytes_encoding = checker.line_ends_are_bytes();
    const bool as_bytes = bytes_encoding && !filter;
    BookWriter book(directory, shown_book);
    const auto cannot_write = [&] {
        app.ui.information(kTitle, book::unwritable_message(shown_book, book.reason()));
    };
    // The new book is the old one followed by the chapters, renamed into place whole.
    if (appending && !book.write(old_book)) {
        cannot_write();
        return;
    }
    std::string bytes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string message;
        if (!book::read_chapter(files[i], bytes, message)) {
            app.ui.information(kTitle, message);
            return;
        }
        bool undecodable = false;
        std::string text;
        bool chapter_as_bytes = as_bytes;
        if (as_bytes) {
            undecodable = !checker.valid(bytes);
        } else {
            text = with_line_feeds(codec::decode(bytes, encoding, &undecodable));
            if (filter && !undecodable) {
                const std::string before = text;
                filter(text);
                // A chapter that the cleaning leaves alone goes in as the plain merge
                // writes it, byte for byte.
                chapter_as_bytes = bytes_encoding && text == before;
            }
        }
        if (undecodable) {
            app.ui.information(kTitle, book::undecodable_message(files[i], encoding));
            return;
        }
        bool written = false;
        if (appending) {
            const std::string chunk =
                chapter_as_bytes ? with_line_feeds(bytes) : codec::encode(text, encoding, true);
            // The same chapters appended twice: refused before the book changes.
            if (!chunk.empty() && old_book.ends_with(chunk)) {
                app.ui.information(kTitle, "文件“" + shorten(files[i]) + "”的内容已在书籍“" +
                                               shorten(shown_book) + "”的末尾，可能已经追加过。" +
                                               kNothingChanged);
                return;
            }
            written = book.write(chunk);
        } else {
            // Only the book's start carries a byte-order mark.
            written = chapter_as_bytes ? book.write_with_line_feeds(bytes)
                                       : book.write(codec::encode(text, encoding, i > 0));
        }
        if (!written) {
            cannot_write();
            return;
        }
    }
    if (!book.finish()) {
        cannot_write();
        return;
    }

    book::finish_book(app, files, shown_book,
                      "“" + shorten(shown_book) + "”合并文件成功，一共合并" +
                          std::to_string(files.size()) + "个章节。\n是否删除所有章节文件？");
}

}  // namespace

void but_merge_clicked(App& app) {
    merge_book(app, BookMode::Replace);
}

void but_append_clicked(App& app) {
    merge_book(app, BookMode::Append);
}

void merge_filtered(App& app, const TextFilter& filter) {
    merge_book(app, BookMode::Replace, filter);
}

namespace book {

std::optional<std::string> read_rules_file(const std::string& directory, std::string& problem) {
    const std::string path = directory + "/" + cleaning::kRulesFileName;
    std::string bytes;
    std::string reason;
    bool missing = false;
    if (read_regular_file(path, bytes, reason, &missing, cleaning::kRulesFileLimit))
        return codec::decode(bytes, "utf-8");
    if (missing) return std::string();
    problem = "无法读取清理广告的规则文件“" + shorten(path) + "”：" + reason + "。";
    return std::nullopt;
}

TextFilter saved_cleaning(const std::string& directory, const std::string& encoding,
                          std::string& problem) {
    const std::optional<std::string> read = read_rules_file(directory, problem);
    if (!read) return {};
    const std::string& text = *read;
    std::vector<cleaning::Rule> rules = cleaning::parse_rules(text);
    const bool simplify = cleaning::wants_simplified(text);
    if (rules.empty() && !simplify) return {};
    if (simplify && !cleaning::can_hold_simplified(encoding)) {
        problem = cleaning::unholdable_message(encoding);
        return {};
    }
    auto cleaning = std::make_shared<cleaning::BookCleaning>(std::move(rules), simplify);
    if (const std::string why = cleaning->simplify_error(); !why.empty()) {
        problem = cleaning::simplify_failed_message(why);
        return {};
    }
    return [cleaning](std::string& chapter) { (*cleaning)(chapter); };
}

}  // namespace book

}  // namespace paperlark
