#include "book/epub.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "base/codec.h"
#include "base/file_reading.h"
#include "base/sha1.h"
#include "base/shorten.h"
#include "base/temporary_files.h"
#include "base/text.h"
#include "book/merge.h"
#include "book/read_ahead.h"
#include "book/zip_writer.h"
#include "records/book_file.h"
#include "records/records.h"
#include "retrieval/image.h"

namespace paperlark {

namespace {

// An XHTML document up to its title, around the html element's further attributes.
constexpr std::string_view kHtmlStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"";
constexpr std::string_view kTitleStart = " xml:lang=\"zh\" lang=\"zh\">\n<head>\n<title>";

// Bytes that character data cannot hold as they are: the markup characters, the C0
// controls that XML 1.0 forbids, and 0xEF, which begins U+FFFE and U+FFFF (and also
// many ordinary characters, such as full-width punctuation).
constexpr std::array<bool, 256> special_bytes() {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < 0x20; ++c) table[c] = c != '\t' && c != '\n' && c != '\r';
    table['&'] = table['<'] = table['>'] = table[0xEF] = true;
    return table;
}
constexpr std::array<bool, 256> kSpecial = special_bytes();

// Appends UTF-8 text escaped for XML character data, without the characters XML 1.0
// forbids.
void append_text(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!kSpecial[c]) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == 0xEF) {
            if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
                i += 2;  // U+FFFE or U+FFFF
                run = i + 1;
            } else {
                out += text[i];
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
}

std::string escaped(std::string_view text) {
    std::string out;
    append_text(out, text);
    return out;
}

std::string document(std::string_view title, std::string_view body,
                     std::string_view attributes = {}) {
    std::string out(kHtmlStart);
    out.append(attributes)
        .append(kTitleStart)
        .append(title)
        .append("</title>\n</head>\n<body>\n")
        .append(body);
    out += "</body>\n</html>\n";
    return out;
}

// Escaped; never blank, which a title may not be.
std::string book_title(std::string_view name) {
    std::string title = escaped(name);
    if (trimmed(title).empty()) title.assign(1, '?');
    return title;
}

std::string chapter_name(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "c%05zu", index + 1);
    return name;
}

struct Cover {
    std::string bytes;
    ImageKind kind = ImageKind::Jpeg;
    std::string name() const { return std::string("cover.") + file_extension(kind); }
};

std::string cover_page(const Cover& cover) {
    if (cover.kind == ImageKind::Webp) {
        // A core type since EPUB 3.3 only: in an object, as the illustrations.
        return "<div style=\"text-align:center\"><object data=\"images/" + cover.name() +
               "\" type=\"image/webp\"><p>封面</p></object></div>\n";
    }
    return "<div style=\"text-align:center\"><img src=\"images/" + cover.name() +
           "\" alt=\"封面\" style=\"max-width:100%\"/></div>\n";
}

// The save directory's cover when it is still an image the book may take in.
std::optional<Cover> read_cover(const std::string& directory) {
    const std::optional<std::string> path = cover_file(directory);
    if (!path) return std::nullopt;
    Cover cover;
    std::string reason;
    if (!read_regular_file(*path, cover.bytes, reason, nullptr, kMaxImageBytes))
        return std::nullopt;
    const ImageCheck check = check_image(cover.bytes);
    if (!check.kind) return std::nullopt;
    cover.kind = *check.kind;
    return cover;
}

struct Illustration {
    std::string path;
    ImageKind kind = ImageKind::Jpeg;
};
// By file name, as chapter lines name them.
using Illustrations = std::map<std::string, Illustration>;

// The leading digits of a chapter file's name: what its illustrations' names begin with.
std::string_view chapter_number_of(std::string_view file_name) {
    std::size_t end = 0;
    while (end < file_name.size() && file_name[end] >= '0' && file_name[end] <= '9') ++end;
    return file_name.substr(0, end);
}

// The illustrations in "@ images" that the chapter files of the save directory name and
// that are still images the book may take in. Known before anything is written, as the
// archive's entries are; only the chapters whose number a picture's name begins with are
// read for it, so that a book of few pictures costs next to nothing more.
Illustrations read_illustrations(const std::string& directory,
                                 const std::vector<std::string>& files,
                                 const std::string& encoding) {
    namespace fs = std::filesystem;
    std::map<std::string, std::set<std::string>, std::less<>> pictures;  // by chapter number
    std::error_code error;
    const fs::path folder = fs::path(directory) / kImagesFolder;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (is_illustration_name(name)) pictures[std::string(chapter_number_of(name))].insert(name);
    }
    Illustrations found;
    if (pictures.empty()) return found;
    const fs::path own = fs::path(directory).lexically_normal();
    codec::Decoder decoder(encoding);
    std::string bytes;
    std::string text;
    std::string message;
    for (const std::string& file : files) {
        const fs::path path(file);
        // The crawl's pictures are those of its own chapter files, not of a subfolder's.
        const auto there = pictures.find(chapter_number_of(path.filename().string()));
        if (there == pictures.end() || path.parent_path().lexically_normal() != own) continue;
        if (!book::read_chapter(file, bytes, message)) continue;
        decoder.decode(bytes, text);
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::optional<std::string> name =
                illustration_in_line(std::string_view(text).substr(start, end - start));
            start = end + 1;
            if (!name || !there->second.contains(*name) || found.contains(*name)) continue;
            const std::string picture = (folder / *name).string();
            std::string reason;
            if (!read_regular_file(picture, bytes, reason, nullptr, kMaxImageBytes)) continue;
            // Named by its kind, as the crawl names it: readers go by the name.
            const ImageCheck check = check_image(bytes);
            if (check.kind && name->ends_with(std::string(".") + file_extension(*check.kind)))
                found.emplace(*name, Illustration{picture, *check.kind});
        }
    }
    return found;
}

// The manifest's id of an illustration: a name ("0005-1.png") begins with a digit.
std::string illustration_id(std::string_view name) {
    std::string id = "img";
    for (const char c : name) id += c == '.' ? '_' : c;
    return id;
}

// The book while it is written: the chapters are read and converted in order, a few
// ahead of libzip; their headings are kept for the table of contents. Only the reading
// thread calls chapter() and touches the buffers and the failure; libzip's thread takes
// the results, and the headings and the failure after them. The pictures come after the
// last chapter, when the reading thread is done: their failure is written on libzip's.
class EpubBook {
  public:
    EpubBook(const std::vector<std::string>& files, std::string encoding, std::string title,
             std::string identifier, BookInfo info, std::optional<Cover> cover,
             Illustrations illustrations, TextFilter filter)
        : m_files(files),
          m_illustrations(std::move(illustrations)),
          m_info(std::move(info)),
          m_cover(std::move(cover)),
          m_filter(std::move(filter)),
          m_encoding(std::move(encoding)),
          m_title(book_title(title)),
          m_identifier(std::move(identifier)),
          m_headings(files.size()),
          m_decoder(m_encoding) {
        char modified[32];
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::strftime(modified, sizeof modified, "%Y-%m-%dT%H:%M:%SZ", &utc);
        m_modified = modified;
    }

    bool write(ZipWriter& zip) {
        using Method = ZipWriter::Method;
        const auto fixed = [](std::string text) {
            return [text = std::move(text)](std::string& out) {
                out = text;
                return true;
            };
        };
        // The mimetype first and stored, so that its bytes sit at a known offset.
        bool ok = zip.add("mimetype", Method::Store, fixed("application/epub+zip")) &&
                  zip.add("META-INF/container.xml", Method::Deflate, fixed(container())) &&
                  zip.add("OEBPS/content.opf", Method::Deflate,
                          [this](std::string& out) { return package(out); }) &&
                  zip.add("OEBPS/title.xhtml", Method::Deflate,
                          fixed(document(m_title, "<h1>" + m_title + "</h1>\n")));
        if (ok && m_cover) {
            // Images are compressed already.
            ok = zip.add("OEBPS/images/" + m_cover->name(), Method::Store,
                         [this](std::string& out) {
                             out = m_cover->bytes;
                             return true;
                         }) &&
                 zip.add("OEBPS/cover.xhtml", Method::Deflate,
                         fixed(document("封面", cover_page(*m_cover))));
        }
        // The chapters are read and converted on a thread of their own while libzip
        // compresses the ones before.
        ReadAhead chapters(m_files.size(), 16,
                           [this](std::size_t i, std::string& out) { return chapter(i, out); });
        for (std::size_t i = 0; ok && i < m_files.size(); ++i) {
            ok = zip.add("OEBPS/" + chapter_name(i) + ".xhtml", Method::Deflate,
                         [&chapters, i](std::string& out) { return chapters.take(i, out); });
        }
        for (auto it = m_illustrations.begin(); ok && it != m_illustrations.end(); ++it) {
            ok = zip.add(
                "OEBPS/images/" + it->first, Method::Store,
                [this, &picture = it->second](std::string& out) {
                    std::string reason;
                    if (!read_regular_file(picture.path, out, reason, nullptr, kMaxImageBytes)) {
                        m_failure = "无法读取插图“" + shorten(picture.path) + "”：" + reason;
                        return false;
                    }
                    // Changed since it was listed: its kind would no longer be
                    // the package's.
                    if (check_image(out).kind != picture.kind) {
                        m_failure =
                            "插图“" + shorten(picture.path) + "”在生成电子书时被改动，请重新生成。";
                        return false;
                    }
                    return true;
                });
        }
        // Last, when every heading is known.
        return ok && zip.add("OEBPS/nav.xhtml", Method::Deflate, [this](std::string& out) {
            return navigation(out);
        }) && zip.close();
    }

    // The merge's message for the first chapter file that could not be read, if any.
    const std::string& failure() const { return m_failure; }

  private:
    static std::string container() {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<container version=\"1.0\" "
               "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
               "<rootfiles>\n<rootfile full-path=\"OEBPS/content.opf\" "
               "media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n";
    }

    bool package(std::string& out) const {
        out =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
            "unique-identifier=\"book-id\" xml:lang=\"zh\">\n"
            "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
            "<dc:identifier id=\"book-id\">urn:uuid:";
        out += m_identifier + "</dc:identifier>\n<dc:title>" + m_title +
               "</dc:title>\n<dc:language>zh</dc:language>\n";
        for (const auto& [element, value] : {std::pair{"dc:creator", &m_info.author},
                                             std::pair{"dc:description", &m_info.description},
                                             std::pair{"dc:source", &m_info.source}}) {
            if (trimmed(*value).empty()) continue;
            out.append("<").append(element).append(">");
            append_text(out, *value);
            out.append("</").append(element).append(">\n");
        }
        // Readers that know only the older way find the cover by this.
        if (m_cover && m_cover->kind != ImageKind::Webp)
            out += "<meta name=\"cover\" content=\"cover-image\"/>\n";
        out += "<meta property=\"dcterms:modified\">" + m_modified +
               "</meta>\n</metadata>\n<manifest>\n"
               "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
               "properties=\"nav\"/>\n"
               "<item id=\"title\" href=\"title.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        if (m_cover) {
            // EPUB 3.2 (epubcheck 4.2) takes no WebP as the cover image: then it is only the
            // first page.
            out += "<item id=\"cover-image\" href=\"images/" + m_cover->name() +
                   "\" media-type=\"" + media_type(m_cover->kind) + "\"" +
                   (m_cover->kind == ImageKind::Webp ? "" : " properties=\"cover-image\"") +
                   "/>\n"
                   "<item id=\"cover\" href=\"cover.xhtml\" "
                   "media-type=\"application/xhtml+xml\"/>\n";
        }
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            const std::string name = chapter_name(i);
            out += "<item id=\"" + name + "\" href=\"" + name +
                   ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        }
        for (const auto& [name, illustration] : m_illustrations) {
            out += "<item id=\"" + illustration_id(name) + "\" href=\"images/" + name +
                   "\" media-type=\"" + media_type(illustration.kind) + "\"/>\n";
        }
        out += "</manifest>\n<spine>\n";
        if (m_cover) out += "<itemref idref=\"cover\"/>\n";
        out += "<itemref idref=\"title\"/>\n";
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            out += "<itemref idref=\"" + chapter_name(i) + "\"/>\n";
        }
        out += "</spine>\n</package>\n";
        return true;
    }

    // The first line that is not blank is the heading, every later one a paragraph.
    // On the reading thread.
    bool chapter(std::size_t index, std::string& out) {
        const std::string& path = m_files[index];
        if (!book::read_chapter(path, m_bytes, m_failure)) return false;
        if (!m_decoder.decode(m_bytes, m_text)) {
            m_failure = book::undecodable_message(path, m_encoding);
            return false;
        }
        if (m_filter) m_filter(m_text);
        std::string_view rest(m_text);
        if (rest.starts_with("\uFEFF")) rest.remove_prefix(3);
        std::string& heading = m_headings[index];
        heading.clear();
        out.reserve(rest.size() + 512);
        while (!rest.empty()) {
            std::size_t end = 0;  // find_first_of would call memchr for every byte
            while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r') ++end;
            const std::size_t start = out.size();
            out += "<p>";
            append_text(out, rest.substr(0, end));
            rest.remove_prefix(end);
            if (rest.starts_with("\r\n")) {
                rest.remove_prefix(2);
            } else if (!rest.empty()) {
                rest.remove_prefix(1);
            }
            const std::string_view line = std::string_view(out).substr(start + 3);
            if (trimmed(line).empty()) {
                out.resize(start);
            } else if (const auto picture = illustration_of(line);
                       !heading.empty() && picture != m_illustrations.end()) {
                out.resize(start);
                if (picture->second.kind == ImageKind::Webp) {
                    // A core type since EPUB 3.3 only: in an object with the line as its
                    // fallback, valid for EPUB 3.2 (epubcheck 4.2) and shown by readers
                    // that know WebP.
                    out.append("<div class=\"illustration\"><object data=\"images/")
                        .append(picture->first)
                        .append("\" type=\"image/webp\"><p>")
                        .append(kIllustrationLineStart)
                        .append(picture->first)
                        .append("]</p></object></div>\n");
                } else {
                    out.append("<div class=\"illustration\"><img src=\"images/")
                        .append(picture->first)
                        .append("\" alt=\"插图\"/></div>\n");
                }
            } else if (heading.empty()) {  // nothing but blank lines came before it
                heading = trimmed(line);
                out = kHtmlStart;
                out.append(kTitleStart).append(heading).append("</title>\n</head>\n<body>\n<h2>");
                out.append(heading).append("</h2>\n");
            } else {
                out += "</p>\n";
            }
        }
        if (heading.empty()) {  // a file of blanks: its name stands for the heading
            heading = escaped(std::filesystem::path(path).stem().string());
            if (trimmed(heading).empty()) heading = chapter_name(index);
            out = document(heading, "<h2>" + heading + "</h2>\n");
            return true;
        }
        out += "</body>\n</html>\n";
        return true;
    }

    // The book's illustration that a line names, or the end.
    Illustrations::const_iterator illustration_of(std::string_view line) const {
        const std::optional<std::string> name = illustration_in_line(line);
        return name ? m_illustrations.find(*name) : m_illustrations.end();
    }

    bool navigation(std::string& out) const {
        std::string body = "<nav epub:type=\"toc\" id=\"toc\">\n<h1>目录</h1>\n<ol>\n";
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            body +=
                "<li><a href=\"" + chapter_name(i) + ".xhtml\">" + m_headings[i] + "</a></li>\n";
        }
        body += "</ol>\n</nav>\n";
        out = document("目录", body, " xmlns:epub=\"http://www.idpf.org/2007/ops\"");
        return true;
    }

    const std::vector<std::string>& m_files;
    const Illustrations m_illustrations;
    BookInfo m_info;
    std::optional<Cover> m_cover;
    TextFilter m_filter;
    std::string m_encoding;
    std::string m_title;  // escaped
    std::string m_identifier;
    std::string m_modified;
    std::vector<std::string> m_headings;  // escaped, by chapter
    std::string m_bytes;                  // a chapter file's bytes, storage reused
    std::string m_text;                   // and as UTF-8
    codec::Decoder m_decoder;
    std::string m_failure;
};

}  // namespace

void but_epub_clicked(App& app) {
    epub_filtered(app, {});
}

void epub_filtered(App& app, const TextFilter& filter) {
    const std::optional<book::Chapters> chapters = book::collect_chapters(app);
    if (!chapters) return;
    AppState& s = app.state;
    book::MergeGuard merging(s);
    const std::string shown_book = chapters->book_base + ".epub";
    // Written whole under a temporary name and renamed into place, so that a failure
    // leaves the previous book as it was; what killed runs left under such names goes.
    remove_stale_temporaries(chapters->directory);
    const std::string temp = temporary_path(chapters->directory, ".epub");
    {
        // The same book from the same address keeps its identifier.
        // The save directory's own, else what this run's contents page told.
        BookInfo info = read_book_file(chapters->directory);
        if (info.empty()) info = s.book_info;
        EpubBook epub(chapters->files, chapters->encoding, s.book_name,
                      uuid_v5(kUrlNamespace, s.toc_address + "\n" + s.book_name), std::move(info),
                      read_cover(chapters->directory),
                      read_illustrations(chapters->directory, chapters->files, chapters->encoding),
                      filter);
        ZipWriter zip(temp);
        if (!epub.write(zip)) {
            std::remove(temp.c_str());
            if (!epub.failure().empty()) {
                app.ui.information(book::kTitle, epub.failure());
            } else {
                const std::string reason =
                    zip.system_error() != 0 ? system_reason(zip.system_error()) : zip.error_text();
                app.ui.information(book::kTitle, book::unwritable_message(shown_book, reason));
            }
            return;
        }
    }
    if (std::rename(temp.c_str(), shown_book.c_str()) != 0) {
        const int error = errno;
        std::remove(temp.c_str());
        app.ui.information(book::kTitle,
                           book::unwritable_message(shown_book, system_reason(error)));
        return;
    }
    book::finish_book(app, chapters->files, shown_book,
                      "“" + shorten(shown_book) + "”电子书生成成功，一共合并" +
                          std::to_string(chapters->files.size()) +
                          "个章节。\n是否删除所有章节文件？");
}

}  // namespace paperlark
