#include "records/records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/codec.h"
#include "records/book_file.h"
#include "support/temp_dir.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

TEST(FileSafeTitle, ReplacesTheNineCharactersOnly) {
    EXPECT_EQ(file_safe_title("a\\b/c:d*e?f\"g<h>i|j"), "a b c d e f g h i j");
    EXPECT_EQ(file_safe_title(" 第1章：风？ "), " 第1章：风？ ");
    EXPECT_EQ(file_safe_title(file_safe_title("x/y")), "x y");
}

TEST(ChapterFileName, PadsTheNumberAndMakesTheTitleSafe) {
    Settings s;
    EXPECT_EQ(chapter_file_name(s, 12, "第12章 风/雨"), "0012 第12章 风 雨.txt");
    EXPECT_EQ(chapter_file_name(s, 7, "a\\b"), "0007 a b.txt");
    EXPECT_EQ(chapter_file_name(s, 12345, "x"), "12345 x.txt");
    // A wider number sorts right after the four-digit number of its first digits.
    EXPECT_LT(chapter_file_name(s, 1234, "x"), chapter_file_name(s, 12345, "x"));
    EXPECT_LT(chapter_file_name(s, 12345, "x"), chapter_file_name(s, 1235, "x"));
}

// Read a block at a time, a record gives the lines that reading it whole gives, in every
// kind of encoding, whatever falls on the blocks' edges.
TEST(RecordLines, StreamedAsTheWholeFileDecodes) {
    testing::TempDir dir;
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i) {
        text += "[" + std::to_string(i) + "]\n章节名=第" + std::to_string(i) + "章 风雨" +
                std::string(static_cast<std::size_t>(i % 7), 'x') + (i % 3 ? "\r\n" : "\n") +
                (i % 11 == 0 ? "\r" : "") + "网址=http://h/" + std::to_string(i) + ".html\n\n";
    }
    // Every line but the first begins with U+FEFF, which only the file's first bytes may
    // take as a byte-order mark: so does every block after the first.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 4)
        text.insert(at + 1, "\uFEFF");
    const struct {
        const char* encoding;
        std::string bytes;
    } cases[] = {
        {"utf-8", codec::encode(text, "utf-8")},
        {"gbk", codec::encode(text, "gbk")},
        {"gb18030", codec::encode(text, "gb18030") + "\x81"},  // a torn character at the end
        {"Unicode", codec::encode(text, "Unicode")},           // little-endian with a mark
        {"Unicode", "\xFE\xFF" + codec::encode(text, "UTF-16BE")},
        {"Unicode", codec::encode(text, "UTF-16LE")},                  // no mark
        {"iso-2022-jp", codec::encode("第1章\nx\ny", "iso-2022-jp")},  // read whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::filesystem::path file = dir / "@ soup.log";
        testing::write_file(file, c.bytes);
        std::vector<std::string> lines;
        std::string reason;
        ASSERT_TRUE(for_each_record_line(
            file.string(), c.encoding, [&](std::string_view line) { lines.emplace_back(line); },
            reason))
            << reason;
        EXPECT_EQ(lines, split_lines(codec::decode(c.bytes, c.encoding)));
    }
}

TEST(ChapterFile, HoldsHeadingAndTextInTheEncoding) {
    testing::TempDir dir;
    Settings s;
    s.chapter_prefix = "<h1>";
    s.chapter_suffix = "</h1>";
    write_chapter_file(dir.path().string(), s, 3, "第3章 a/b", "一\n二", "utf-8");
    EXPECT_EQ(read_file(dir / "0003 第3章 a b.txt"), "<h1>第3章 a/b</h1>\n一\n二");

    // Replaced whole; a no-break space becomes a space in GBK.
    write_chapter_file(dir.path().string(), s, 3, "第3章 a/b", "x\u00a0y", "gbk");
    EXPECT_EQ(read_file(dir / "0003 第3章 a b.txt"),
              codec::encode("<h1>第3章 a/b</h1>\nx y", "gbk"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ChapterFile, UnwritableLocationThrowsWithThePathAndLeavesNothing) {
    testing::TempDir dir;
    testing::write_file(dir / "file", "x");
    const std::string below_file = (dir / "file").string();
    try {
        write_chapter_file(below_file, Settings{}, 1, "t", "x", "utf-8");
        FAIL() << "no error";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.path, below_file + "/0001 t.txt");
        EXPECT_EQ(e.reason, "路径中有一部分不是目录");
    }
    // A name too long for the file system fails at the rename: no temporary file stays.
    EXPECT_THROW(
        write_chapter_file(dir.path().string(), Settings{}, 1, std::string(300, 'a'), "x", "utf-8"),
        WriteError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(RecordFile, AppendsAndWritesOneByteOrderMarkForUnicode) {
    testing::TempDir dir;
    const std::string path = (dir / "log").string();
    for (int pass = 0; pass < 2; ++pass) {
        RecordFile log(path, "Unicode", RecordFile::Mode::Append);
        log.write("A");
        log.close();
    }
    EXPECT_EQ(read_file(path), std::string("\xff\xfe"
                                           "A\0A\0",
                                           6));
    RecordFile replaced(path, "utf-8", RecordFile::Mode::Replace);
    EXPECT_EQ(read_file(path), "");
    EXPECT_THROW(RecordFile((dir / "log/x").string(), "utf-8", RecordFile::Mode::Append),
                 WriteError);
}

TEST(RecordFile, ReportsAFullDisk) {
    RecordFile full("/dev/full", "utf-8", RecordFile::Mode::Append);
    try {
        full.write("x");
        FAIL() << "no error";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.reason, "磁盘空间不足");
    }
}

TEST(Records, EntriesHaveTheirFixedLines) {
    Settings s;
    EXPECT_EQ(failure_header("http://h/b/", "gbk"), "dirURL=http://h/b/\ncode=gbk\n\n");
    EXPECT_EQ(failure_entry(s, 7, " 第七章", "7.html"),
              "0007name=0007  第七章\n0007URL=7.html\n\n");
    EXPECT_EQ(
        crawl_entry(s, 2, "第二章 a b", "http://h/index.html", "12.html", "2026-01-02 03:04:05", 9),
        "[0002]\n章节名=第二章 a b\n网址=http://h/index.html12.html\n时间=2026-01-02 03:04:05\n"
        "字符数=9\n\n");
    // What the file could not hold, only when there was something.
    EXPECT_EQ(crawl_entry(s, 2, "c", "http://h/", "1.html", "t", 9, 3),
              "[0002]\n章节名=c\n网址=http://h/1.html\n时间=t\n字符数=9\n替换字符数=3\n\n");
    EXPECT_EQ(failure_header("http://h/b/", "gbk", ListMode::Detected, "utf-8"),
              "dirURL=http://h/b/\ncode=gbk\nfile_code=utf-8\nmode=detected\n\n");
}

TEST(FailureRecordReader, ReadsBackWhatTheWriterWrote) {
    Settings s;
    const std::string text = failure_header("http://a/", "gbk") +
                             failure_entry(s, 7, " 空白", "7.html") +
                             failure_entry(s, 12345, "wide", "w.html") +
                             failure_entry(s, 12, "十二", "12.html") + "dirURL=http://b/\n";
    FailureRecord r = read_failure_record(split_lines(text), 4);
    EXPECT_EQ(r.address, "http://b/");  // a later header line wins
    EXPECT_EQ(r.encoding, "gbk");
    EXPECT_EQ(r.chapters,
              (std::vector<std::pair<long long, std::string>>{{7, " 空白"}, {12, "十二"}}));
    EXPECT_EQ(r.hrefs, (std::vector<std::string>{"7.html", "12.html"}));

    // Written with CR LF: the same.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    FailureRecord r2 = read_failure_record(split_lines(crlf), 4);
    EXPECT_EQ(r2.chapters, r.chapters);
    EXPECT_EQ(r2.hrefs, r.hrefs);
    EXPECT_EQ(r.file_encoding, std::nullopt);  // written without FILE_ENCODING

    FailureRecord r3 = read_failure_record(
        split_lines(failure_header("http://a/", "gbk", ListMode::Plain, "utf-8") + text), 4);
    EXPECT_EQ(r3.file_encoding, "utf-8");
    EXPECT_EQ(r3.encoding, "gbk");
    EXPECT_EQ(r3.chapters, r.chapters);
}

TEST(FailureRecordReader, NeedsExactlyTheWidthInDigits) {
    const std::vector<std::string> lines = {"007name=007 three digits",
                                            "0007name=0007 ok",
                                            "0007name=007 second too short",
                                            "0007name=00070 second too long",
                                            "0007name=0008no space",
                                            "0008name=0009 numbers differ",
                                            "0007URL=",
                                            "000aURL=x",
                                            "00007URL=y",
                                            "0007url=z",
                                            "0009URL=last"};
    FailureRecord r = read_failure_record(lines, 4);
    EXPECT_EQ(r.chapters,
              (std::vector<std::pair<long long, std::string>>{{7, "ok"}, {8, "numbers differ"}}));
    EXPECT_EQ(r.hrefs, (std::vector<std::string>{"", "last"}));
    EXPECT_FALSE(r.address);
    EXPECT_FALSE(r.encoding);
}

// Values with line breaks, backslashes and "=" come back as they were written; keys
// the file does not know, lines without "=", a byte-order mark and CR LF are no harm.
TEST(BookFile, ValuesComeBackAsWritten) {
    const BookInfo info{"作者=某人", "第一行\n第二行 \\n 不是换行\\", "https://a.example/c.jpg",
                        "https://a.example/b/"};
    EXPECT_EQ(parse_book_file(book_file_text(info)), info);
    EXPECT_EQ(book_file_text(BookInfo{"甲", "", "", ""}), "author=甲\n");
    EXPECT_EQ(parse_book_file("\uFEFF"
                              "author=乙\r\nnote=x\r\nno line\r\nauthor=丙\r\n"),
              (BookInfo{"乙", "", "", ""}));

    testing::TempDir dir;
    EXPECT_EQ(read_book_file(dir.path().string()), BookInfo{});
    write_book_file(dir.path().string(), info);
    EXPECT_EQ(read_book_file(dir.path().string()), info);
    fs::remove(dir / kBookFileName);
    fs::create_directory(dir / kBookFileName);
    EXPECT_EQ(read_book_file(dir.path().string()), BookInfo{});
}

// Whatever a page or a hand gave, the information kept beside the chapters is bounded and
// always reads back: a long author is cut, an address too long to be one is dropped.
TEST(BookFile, HugeValuesAreBoundedAndTheFileReadsBack) {
    std::string author;
    for (int i = 0; i < 34000; ++i) author += "长";  // about 100 KB
    const BookInfo huge{author, std::string(5000, 'd'),
                        "https://a.example/" + std::string(3000, 'c'), "https://a.example/b/"};
    const BookInfo kept = bounded(huge);
    EXPECT_EQ(kept.author, author.substr(0, kMaxAuthorChars * 3));
    EXPECT_EQ(kept.description, std::string(kMaxDescriptionChars, 'd'));
    EXPECT_EQ(kept.cover, "");
    EXPECT_EQ(kept.source, huge.source);
    EXPECT_EQ(parse_book_file(book_file_text(huge)), kept);

    testing::TempDir dir;
    write_book_file(dir.path().string(), kept, "图片太小，不是封面");
    EXPECT_EQ(read_book_file(dir.path().string()), kept);
}

// A picture's name holds the start of its bytes' SHA-1; its line is in either form, and
// names of earlier versions (without the digest) are still read. Never a path, another
// digest's length or upper-case digits.
TEST(BookFile, IllustrationNamesAndLines) {
    EXPECT_EQ(illustration_file_name(Settings(), 5, 1, "jpg", "abc"), "0005-1-a9993e364706.jpg");
    const struct {
        const char* line;
        const char* name;  // empty: no illustration line
    } cases[] = {
        {"[插图 0005-1-a9993e364706.jpg]", "0005-1-a9993e364706.jpg"},
        {" [img 0005-1-a9993e364706.jpg] ", "0005-1-a9993e364706.jpg"},
        {"[插图 0005-1.jpg]", "0005-1.jpg"},
        {"[img 0005-12.webp]", "0005-12.webp"},
        {"[插图 0005-1-A9993E364706.jpg]", ""},
        {"[插图 0005-1-a9993e36470.jpg]", ""},
        {"[插图 0005-1-a9993e364706-1.jpg]", ""},
        {"[插图 ../0005-1.jpg]", ""},
        {"[插图 0005-1.txt]", ""},
        {"[image 0005-1.jpg]", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(illustration_in_line(c.line).value_or(""), c.name) << c.line;
    // In the words where the chapter file's encoding holds them.
    for (const char* encoding : {"utf-8", "gbk", "gb18030", "Unicode"})
        EXPECT_EQ(illustration_line("0005-1.jpg", encoding), "[插图 0005-1.jpg]") << encoding;
    for (const char* encoding : {"big5", "shift_jis", "euc-kr", "windows-1252", "iso-8859-1"})
        EXPECT_EQ(illustration_line("0005-1.jpg", encoding), "[img 0005-1.jpg]") << encoding;
}

}  // namespace
}  // namespace paperlark
