/*
 * Presses the EPUB button's handler on chapter files in a temporary directory, then reads the
 * archive back with libzip and compares entry names, order and bytes with literal expectations.
 * The fixture holds the scripted UI, the directory and the App; a test writes chapters, adjusts
 * app.state, runs the handler, and then inspects the book, the boxes recorded in ui.shown and the
 * state left behind. Boxes pile up in ui.shown, so it is cleared before a second run is judged,
 * and a Yes has to be scripted before the call that asks. Where epubcheck is installed, some books
 * are also handed to it.
 */
#include "book/epub.h"
#include "book/cleaning.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include "base/codec.h"
#include "base/sha1.h"
#include "book/merge.h"
#include "records/book_file.h"
#include "records/records.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// One archive member as read back: its name, its unpacked bytes and the ZIP compression method,
// which matters for the mimetype entry.
struct Entry {
    std::string name;
    std::string bytes;
    int method;
};

// Returns the members in archive order, since the tests index them by position. ZIP_CHECKCONS
// makes libzip compare the headers with each other, so an inconsistent archive fails to open. That
// failure is recorded without stopping the test, and the empty result then fails the caller's own
// checks.
std::vector<Entry> read_epub(const fs::path& file) {
    std::vector<Entry> entries;
    int error = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) {
        ADD_FAILURE() << "cannot open " << file << ": " << error;
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, i, 0, &stat);
        // The string is created at the full unpacked size because zip_fread writes straight into
        // its buffer.
        Entry entry{stat.name, std::string(stat.size, '\0'), stat.comp_method};
        zip_file_t* f = zip_fopen_index(zip, i, 0);
        EXPECT_EQ(zip_fread(f, entry.bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
        zip_fclose(f);
        entries.push_back(std::move(entry));
    }
    // Closes the archive without writing anything back, which suits one opened only for reading.
    zip_discard(zip);
    return entries;
}

// Relative paths of everything below the directory, subdirectories included. Comparing two such
// sets shows added as well as missing entries, whatever order the file system lists them in.
std::set<std::string> listing(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        names.insert(entry.path().lexically_relative(directory).string());
    }
    return names;
}

// Stops right after the opening title tag, so that an expected document is kHead, its title, and
// then the rest of the markup.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"zh\" lang=\"zh\">\n<head>\n<title>";

class Epub : public ::testing::Test {
  protected:
    // The state starts as a running crawl with red colours and disabled controls. A finished book
    // turns these into Idle, black and enabled, while a refusal leaves them, so either outcome can
    // be told from the starting point.
    Epub() : app(ui) {
        app.state.save_path = dir.path().string();
        // Chosen to be awkward twice over: "<" and ">" become spaces in the file name while "&"
        // stays, giving "书 甲 &乙.epub", and all three must be escaped inside the XML.
        app.state.book_name = "书<甲>&乙";
        app.state.toc_address = "http://www.example.com/book/";
        app.state.crawl_state = CrawlState::Running;
        app.state.looks.retry_colour = Colour::Red;
        app.state.looks.merge_colour = Colour::Red;
        app.state.looks.enabled.fill(false);
    }
    // Markup characters, controls XML forbids, a byte-order mark, blank lines, U+FFFF,
    // full-width punctuation, a very long line and a file without a heading.
    void write_chapters(const std::string& encoding) {
        // Does not fail when "sub" already exists, so the chapters can be written again for each
        // encoding.
        fs::create_directories(dir / "sub");
        write_file(
            dir / "1 a.txt",
            codec::encode("第一章 <开始> & 结束\r\n\r\n    甲<乙>&丙\x01丁\r\n" + long_line + "\n",
                          encoding));
        write_file(
            dir / "2 b.txt",
            codec::encode("\uFEFF\n\n\u3000第二章\u3000\n正文，“引号”\uFFFF完\r\x02\n", encoding));
        write_file(dir / "sub" / "3 c.txt", codec::encode(" \n\t\n", encoding));
    }
    fs::path epub() const { return dir / "书 甲 &乙.epub"; }
    std::string epub_shown() const { return dir.path().string() + "/书 甲 &乙.epub"; }

    // 30000 characters of three UTF-8 bytes each, 90000 bytes on a single line, which must come
    // out as one unbroken paragraph.
    const std::string long_line = [] {
        std::string line;
        for (int i = 0; i < 30000; ++i) line += "长";
        return line;
    }();
    // Declared before app because members are constructed in declaration order and app's
    // constructor is given ui.
    testing::ScriptedUi ui;
    testing::TempDir dir;
    App app;
};

TEST_F(Epub, ChaptersBecomeDocumentsInEveryEncoding) {
    const std::string title = "书&lt;甲&gt;&amp;乙";
    // A version 5 UUID is a hash of its name, so the same contents address and book name give the
    // same identifier on every run. The name is the address, a line feed and the raw book name,
    // not the escaped title.
    const std::string identifier =
        uuid_v5(kUrlNamespace, "http://www.example.com/book/\n书<甲>&乙");
    // The files' encoding is the box's, or FILE_ENCODING's when it is set.
    const struct {
        // The encoding the chapter files are really written in. In the last case the box says big5
        // while the files are UTF-8, so the book only comes out right if file_encoding wins.
        const char* encoding;
        const char* box;
        const char* file_encoding;
    } cases[] = {{"utf-8", "utf-8", ""},
                 {"Unicode", "Unicode", ""},
                 {"GB18030", "GB18030", ""},
                 {"utf-8", "big5", "utf-8"}};
    for (const auto& run : cases) {
        const char* encoding = run.encoding;
        SCOPED_TRACE(std::string(encoding) + " " + run.box);
        ui.shown.clear();
        write_chapters(encoding);
        app.state.encoding = run.box;
        app.state.settings.file_encoding = run.file_encoding;
        but_epub_clicked(app);

        const std::vector<Entry> entries = read_epub(epub());
        // Five fixed entries (mimetype, container, package, title page, contents) plus three
        // chapters. The check is fatal because the lines below index into the vector.
        ASSERT_EQ(entries.size(), 8u);
        // Readers find the mimetype at a fixed offset: first, stored, no extra field.
        EXPECT_EQ(entries[0].name, "mimetype");
        EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
        // A ZIP local header has 30 fixed bytes, followed by the name (8 bytes here) and then the
        // data (20 bytes), hence 28. An extra field would sit between name and data and break this
        // match.
        EXPECT_EQ(read_file(epub()).substr(30, 28), "mimetypeapplication/epub+zip");
        // The chapters show the text rules. In the first, the blank line and \x01 vanish while the
        // four leading spaces stay in the paragraph. In the second, the byte-order mark, the
        // ideographic spaces around the heading, U+FFFF and the line holding only \x02 are gone.
        // The third has nothing but blank lines, so its heading is the file name without
        // extension, "3 c".
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"mimetype", "application/epub+zip"},
            {"META-INF/container.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container version=\"1.0\" "
             "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n"
             "<rootfile full-path=\"OEBPS/content.opf\" "
             "media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n"},
            {"OEBPS/content.opf", ""},  // compared below
            {"OEBPS/title.xhtml", kHead + title + "</title>\n</head>\n<body>\n<h1>" + title +
                                      "</h1>\n</body>\n</html>\n"},
            {"OEBPS/c00001.xhtml",
             kHead +
                 "第一章 &lt;开始&gt; &amp; 结束</title>\n</head>\n<body>\n"
                 "<h2>第一章 &lt;开始&gt; &amp; 结束</h2>\n<p>    甲&lt;乙&gt;&amp;丙丁</p>\n<p>" +
                 long_line + "</p>\n</body>\n</html>\n"},
            {"OEBPS/c00002.xhtml", kHead + "第二章</title>\n</head>\n<body>\n<h2>第二章</h2>\n"
                                           "<p>正文，“引号”完</p>\n</body>\n</html>\n"},
            {"OEBPS/c00003.xhtml",
             kHead + "3 c</title>\n</head>\n<body>\n<h2>3 c</h2>\n</body>\n</html>\n"},
            {"OEBPS/nav.xhtml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
             "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
             "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"zh\" lang=\"zh\">\n"
             "<head>\n<title>目录</title>\n</head>\n<body>\n"
             "<nav epub:type=\"toc\" id=\"toc\">\n<h1>目录</h1>\n<ol>\n"
             "<li><a href=\"c00001.xhtml\">第一章 &lt;开始&gt; &amp; 结束</a></li>\n"
             "<li><a href=\"c00002.xhtml\">第二章</a></li>\n"
             "<li><a href=\"c00003.xhtml\">3 c</a></li>\n</ol>\n</nav>\n</body>\n</html>\n"},
        };
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(entries[i].name, expected[i].first);
            // An empty expectation means that only the name is compared; the package document
            // contains the time of writing and is checked further down.
            if (!expected[i].second.empty()) {
                EXPECT_EQ(entries[i].bytes, expected[i].second);
            }
        }

        // The time of writing, in UTC.
        const std::string& package = entries[2].bytes;
        const std::size_t at = package.find("dcterms:modified\">");
        ASSERT_NE(at, std::string::npos);
        // The search text is 18 characters long, and a time such as 2000-01-31T23:59:59Z takes 20.
        const std::string modified = package.substr(at + 18, 20);
        std::string shape = modified;
        // Turning each digit into 9 leaves a fixed pattern to compare, so the test does not depend
        // on the clock.
        for (char& c : shape) {
            if (std::isdigit(static_cast<unsigned char>(c))) c = '9';
        }
        EXPECT_EQ(shape, "9999-99-99T99:99:99Z");
        // Manifest and spine list the chapters in the same order; the spine is what sets the
        // reading order.
        std::string manifest, spine;
        for (const char* c : {"c00001", "c00002", "c00003"}) {
            manifest += "<item id=\"" + std::string(c) + "\" href=\"" + c +
                        ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
            spine += "<itemref idref=\"" + std::string(c) + "\"/>\n";
        }
        // The time just read is put back into the expected text, so every other byte of the
        // package document is still compared exactly.
        EXPECT_EQ(entries[2].bytes,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package "
                  "xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                  "unique-identifier=\"book-id\" xml:lang=\"zh\">\n<metadata "
                  "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<dc:identifier "
                  "id=\"book-id\">urn:uuid:" +
                      identifier + "</dc:identifier>\n<dc:title>" + title +
                      "</dc:title>\n<dc:language>zh</dc:language>\n<meta "
                      "property=\"dcterms:modified\">" +
                      modified +
                      "</meta>\n</metadata>\n<manifest>\n<item id=\"nav\" href=\"nav.xhtml\" "
                      "media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n<item "
                      "id=\"title\" href=\"title.xhtml\" media-type=\"application/xhtml+xml\"/>\n" +
                      manifest + "</manifest>\n<spine>\n<itemref idref=\"title\"/>\n" + spine +
                      "</spine>\n</package>\n");

        EXPECT_EQ(app.state.status_text,
                  "合并完成！一共合并章节3篇。请查看文件“" + epub_shown() + "”");
        // One box in all: the closing question, with no separate message before it.
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].kind, testing::ShownBox::YesNo);
        EXPECT_EQ(ui.shown[0].title, "合并文件");
        EXPECT_EQ(
            ui.shown[0].text,
            "“" + epub_shown() + "”电子书生成成功，一共合并3个章节。\n是否删除所有章节文件？");
        // Answered No: the chapters stay, the crawl is closed as after a merge.
        EXPECT_TRUE(fs::exists(dir / "sub" / "3 c.txt"));
        EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
        for (bool enabled : app.state.looks.enabled) EXPECT_TRUE(enabled);
        EXPECT_EQ(app.state.looks.retry_colour, Colour::Black);
        EXPECT_EQ(app.state.looks.merge_colour, Colour::Black);
        EXPECT_FALSE(app.state.merging);
    }
}

TEST_F(Epub, YesDeletesTheChaptersButNeitherBook) {
    write_chapters("utf-8");
    but_merge_clicked(app);  // the text book is no chapter of the EPUB
    // Set only after the merge, so the merge's own question is answered No and the chapters are
    // still there for the EPUB.
    ui.yes_no_answers = {true};
    but_epub_clicked(app);
    // Again five fixed entries and three chapters; the merged text file would have made a ninth.
    EXPECT_EQ(read_epub(epub()).size(), 8u);
    // The emptied "sub" directory stays, as only files are deleted.
    EXPECT_EQ(listing(dir.path()),
              (std::set<std::string>{"sub", "书 甲 &乙.epub", "书 甲 &乙.txt"}));
}

// The expected text is not spelled out here: the merge runs first on a separate App with the same
// state, and the EPUB handler must then show the very same message.
TEST_F(Epub, RefusesWithTheMergesMessages) {
    const struct {
        const char* name;
        std::function<void(AppState&, const fs::path&)> make;
    } cases[] = {
        {"short path", [](AppState& s, const fs::path&) { s.save_path = "x"; }},
        {"no book name", [](AppState& s, const fs::path&) { s.book_name.clear(); }},
        {"no chapter files", [](AppState& s, const fs::path& d) { s.save_path = d / "none"; }},
        {"unknown encoding", [](AppState& s, const fs::path&) { s.encoding = "utf-9"; }},
        {"unknown FILE_ENCODING",
         [](AppState& s, const fs::path&) { s.settings.file_encoding = "utf-9"; }},
        {"undecodable file", [](AppState& s, const fs::path&) { s.encoding = "gbk"; }},
        {"dangling link",
         [](AppState&, const fs::path& d) { fs::create_symlink("gone.txt", d / "9 z.txt"); }},
    };
    write_file(dir / "1 a.txt", "一");  // E4 B8 80: its last byte is no GBK
    const std::set<std::string> before = listing(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedUi merge_ui;
        App merge_app(merge_ui);
        merge_app.state = app.state;
        c.make(merge_app.state, dir.path());
        // Copied before the merge runs, so the EPUB handler starts from the same input and not
        // from whatever the merge left in its App.
        const AppState state = merge_app.state;
        but_merge_clicked(merge_app);
        ASSERT_EQ(merge_ui.shown.size(), 1u);

        ui.shown.clear();
        app.state = state;
        but_epub_clicked(app);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].kind, testing::ShownBox::Information);
        EXPECT_EQ(ui.shown[0].title, "合并文件");
        EXPECT_EQ(ui.shown[0].text, merge_ui.shown[0].text);
        // A refusal must not close the crawl: state and colour are those the fixture set.
        EXPECT_EQ(app.state.crawl_state, CrawlState::Running);
        EXPECT_EQ(app.state.looks.merge_colour, Colour::Red);
        // Removes the link itself. For the cases that made none this does nothing, since
        // fs::remove only returns false when the path does not exist.
        fs::remove(dir / "9 z.txt");
        EXPECT_EQ(listing(dir.path()), before);
    }
}

TEST_F(Epub, ABookThatCannotBeMadeLeavesEverythingAsItWas) {
    write_chapters("utf-8");
    fs::create_directory(epub());  // a directory where the book would go
    // Taken after the blocking directory is created, so that directory counts as part of what must
    // stay.
    std::set<std::string> before = listing(dir.path());
    but_epub_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text,
              "无法写入文件“" + epub_shown() + "”：已有同名的目录。合并已取消，所有文件均未改动。");
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(app.state.crawl_state, CrawlState::Running);

    // A chapter that fails after others were written keeps the earlier book whole.
    fs::remove(epub());
    but_epub_clicked(app);
    // This run succeeds and is answered No, leaving a complete book and all the chapters for the
    // failing run that follows.
    const std::string old_book = read_file(epub());
    // The byte FF cannot occur in UTF-8. The space after \xfe also ends the hex escape, which
    // would otherwise swallow the "ba" of "bad". The name sorts behind the other chapters, so the
    // failure comes last.
    write_file(dir / "sub" / "4 d.txt", "\xff\xfe bad");
    // Listed afresh because the directory now holds a finished book and the bad chapter.
    before = listing(dir.path());
    ui.shown.clear();
    but_epub_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "文件“" + (dir / "sub" / "4 d.txt").string() +
                                    "”无法按“utf-8”编码读取。合并已取消，所有文件均未改动。");
    EXPECT_EQ(read_file(epub()), old_book);
    // Equal listings also mean that no half-written or temporary file is left beside the old book.
    EXPECT_EQ(listing(dir.path()), before);
}

// The checker of the EPUB standard's keepers, when installed (the test command installs it).
// epubcheck's verdict on the book: nothing to report.
void expect_epubcheck_passes(const fs::path& book, const fs::path& report) {
    // Through java: the jar runs directly only where binfmt_misc knows jars.
    const std::string command = "java -jar /usr/bin/epubcheck --failonwarnings '" + book.string() +
                                "' > '" + report.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // The report holds both output streams and is read before the checks, so a failure can print
    // what epubcheck said.
    const std::string output = read_file(report);
    EXPECT_EQ(status, 0) << output;
    // Looks for the words as well as the exit status, so a reported problem fails the test even if
    // the command ended with 0.
    for (const char* word : {"WARNING", "ERROR", "FATAL"}) {
        EXPECT_EQ(output.find(word), std::string::npos) << output;
    }
    // The report sits in the save directory, where later steps should not find it.
    fs::remove(report);
}

// A cleaned book: the stamps gone, Traditional made Simplified, still a valid EPUB.
TEST_F(Epub, ACleanedBookIsValidToo) {
    // The stamp is in full-width letters while the rule below is in ordinary ones, so a match
    // requires the two forms to be treated as equal.
    write_file(dir / "1.txt",
               "第一章 開始\n請記住本書首發域名：ｂｉｑｕｇｅ．ｃｏｍ\n　　頭髮乾淨。\n");
    write_file(dir / "2.txt", "第二章\n請記住本書首發域名：ｂｉｑｕｇｅ．ｃｏｍ\n　　後來。\n");
    // Shared ownership keeps one set of counts however often the filter is copied, so the test can
    // read them after the book is made.
    auto cleaning = std::make_shared<cleaning::BookCleaning>(
        cleaning::parse_rules("請記住本書首發域名：biquge.com\n"), true);
    epub_filtered(app, [cleaning](std::string& text) { (*cleaning)(text); });
    std::string documents;
    for (const Entry& entry : read_epub(epub())) documents += entry.bytes;
    EXPECT_EQ(documents.find("biquge"), std::string::npos);
    EXPECT_NE(documents.find("<p>　　头发干净。</p>"), std::string::npos);
    EXPECT_NE(documents.find("<h2>第一章 开始</h2>"), std::string::npos);
    // One stamp line in each of the two chapters.
    EXPECT_EQ(cleaning->counts().lines, 2u);
    // Placed last so that the checks above still run on a machine without epubcheck.
    if (!fs::exists("/usr/bin/epubcheck")) GTEST_SKIP() << "epubcheck is not installed";
    expect_epubcheck_passes(epub(), dir / "report");
}

// The save directory's "@ book.ini" gives the author, description and source; markup and
// line breaks in them stay text. Without the file, this run's contents page gives them.
TEST_F(Epub, TheBookFileGivesCreatorDescriptionAndSource) {
    write_file(dir / "1.txt", "第一章\n正文\n");
    BookInfo info{"唐家三少<斗罗>", "少年唐三，\n穿越而来 & 成神。", "",
                  "https://www.example.com/book/12/"};
    write_book_file(dir.path().string(), info);
    // Different values from those in the file: while the file exists none of them may reach the
    // package, and once it is gone they must.
    app.state.book_info = {"别人", "别的", "", "https://elsewhere.example/"};
    but_epub_clicked(app);
    std::string package;
    for (const Entry& entry : read_epub(epub()))
        if (entry.name == "OEBPS/content.opf") package = entry.bytes;
    // The angle brackets and the ampersand come out escaped, and the line feed inside the
    // description is kept as it is.
    EXPECT_NE(package.find("<dc:creator>唐家三少&lt;斗罗&gt;</dc:creator>\n"
                           "<dc:description>少年唐三，\n穿越而来 &amp; 成神。</dc:description>\n"
                           "<dc:source>https://www.example.com/book/12/</dc:source>\n"),
              std::string::npos)
        << package;
    EXPECT_EQ(package.find("别人"), std::string::npos);
    // A plain condition and not a skip, because a skip would end the test before its second half.
    if (fs::exists("/usr/bin/epubcheck")) expect_epubcheck_passes(epub(), dir / "report");

    fs::remove(dir / kBookFileName);
    // The first book closed the crawl, so the running state is restored before the second one.
    app.state.crawl_state = CrawlState::Running;
    but_epub_clicked(app);
    for (const Entry& entry : read_epub(epub()))
        if (entry.name == "OEBPS/content.opf") package = entry.bytes;
    EXPECT_NE(package.find("<dc:creator>别人</dc:creator>"), std::string::npos) << package;
}

TEST_F(Epub, EpubcheckFindsNothingToReport) {
    if (!fs::exists("/usr/bin/epubcheck")) GTEST_SKIP() << "epubcheck is not installed";
    const auto check = [&](const fs::path& book) { expect_epubcheck_passes(book, dir / "report"); };
    write_chapters("utf-8");
    but_epub_clicked(app);
    check(epub());

    testing::TempDir large;
    for (int i = 1; i <= 1000; ++i) {
        char name[32];
        // Four padded digits keep name order and number order the same up to 1000. The longest
        // name takes 19 bytes in UTF-8, which fits the buffer.
        std::snprintf(name, sizeof name, "%04d 第%d章.txt", i, i);
        write_file(large / name, "第" + std::to_string(i) + "章 <" + std::to_string(i) +
                                     ">\n    正文一段。\n    正文二段 & 三段。\n");
    }
    app.state.save_path = large.path().string();
    app.state.book_name = "长书";
    but_epub_clicked(app);
    const std::vector<Entry> entries = read_epub(large / "长书.epub");
    // 1000 chapters and the five fixed entries.
    ASSERT_EQ(entries.size(), 1005u);
    // Four entries precede the chapters, so chapter n is at index n + 3 and chapter 1000 at 1003,
    // its number padded to five digits.
    EXPECT_EQ(entries[1003].name, "OEBPS/c01000.xhtml");
    check(large / "长书.epub");
}

}  // namespace
}  // namespace paperlark
