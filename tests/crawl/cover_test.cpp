// The book's images: the cover fetched with the crawl into "@ images", refused when it is
// no image the book may take in; the cover and the illustrations in the EPUB.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/text.h"
#include "book/epub.h"
#include "crawl/crawl.h"
#include "crawl/crawl_fixture.h"
#include "crawl/retry.h"
#include "records/book_file.h"
#include "retrieval/image.h"
#include "support/images.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

using Cover = Crawl;

std::string epub_entry(const fs::path& book, const char* name) {
    int error = 0;
    zip_t* zip = zip_open(book.c_str(), ZIP_RDONLY, &error);
    if (!zip) return "(no book)";
    std::string bytes;
    if (zip_file_t* file = zip_fopen(zip, name, 0)) {
        char buffer[4096];
        for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(file);
    }
    zip_discard(zip);
    return bytes;
}

const std::string kGif = std::string("GIF89a\x40\0\x30\0\0\0\0\x2C\0\0\0\0\x40\0\x30\0", 19) +
                         std::string("\0\x02\x02\x4C\x01\0;", 7);

// A real 1×1 lossless WebP.
const std::string kWebp(
    "RIFF\x1A\0\0\0WEBPVP8L\x0D\0\0\0\x2F\0\0\0\x10\x07\x10\x11\x11\x88\x88\xFE\x07\0", 34);

// epubcheck finds neither errors nor warnings.
void expect_valid(const fs::path& book) {
    if (!fs::exists("/usr/bin/epubcheck")) GTEST_SKIP() << "epubcheck is not installed";
    const std::string report = book.string() + ".report";
    const int status = std::system(("java -jar /usr/bin/epubcheck --failonwarnings '" +
                                    book.string() + "' > '" + report + "' 2>&1")
                                       .c_str());
    EXPECT_EQ(status, 0) << testing::read_file(report);
}

TEST_F(Cover, FetchedWithTheCrawlAndPutInTheEpub) {
    add_rows(2);
    const std::string png = testing::png_image(300, 400);
    server.serve("/img/cover.png", png);
    app.state.book_info = {"作者甲", "", server.url("/img/cover.png"), server.url("/b/")};
    but_go_clicked(app);

    EXPECT_EQ(out("@ images/cover.png"), png);
    // The crawl record holds the chapters alone; the status line told of the cover.
    EXPECT_EQ(out("@ soup.log"),
              log_entry(1, "第1章", "1.html", 3) + log_entry(2, "第2章", "2.html", 3));
    EXPECT_NE(
        std::find(ui.statuses.begin(), ui.statuses.end(), "封面已保存为“@ images\\cover.png”"),
        ui.statuses.end());
    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n正文2");

    // A crawl that finds it there fetches it no more.
    app.state.crawl_state = CrawlState::Idle;
    but_go_clicked(app);
    const auto requests = [&] {
        int n = 0;
        for (const auto& request : server.received()) n += request.path == "/img/cover.png";
        return n;
    };
    EXPECT_EQ(requests(), 1);

    // Another address: the earlier cover goes.
    const std::string gif = std::string("GIF89a\x40\0\x30\0\0\0\0\x2C\0\0\0\0\x40\0\x30\0", 19) +
                            std::string("\0\x02\x02\x4C\x01\0;", 7);
    server.serve("/img/other.gif", gif);
    app.state.book_info.cover = server.url("/img/other.gif");
    app.state.crawl_state = CrawlState::Idle;
    but_go_clicked(app);
    EXPECT_EQ(out("@ images/cover.gif"), gif);
    EXPECT_FALSE(exists("@ images/cover.png"));
    app.state.book_info.cover = server.url("/img/cover.png");
    app.state.crawl_state = CrawlState::Idle;
    but_go_clicked(app);
    EXPECT_FALSE(exists("@ images/cover.gif"));

    app.state.book_name = "书";
    app.state.crawl_state = CrawlState::Idle;
    but_epub_clicked(app);
    const fs::path book = dir / "out" / "书.epub";
    EXPECT_EQ(epub_entry(book, "OEBPS/images/cover.png"), png);
    const std::string package = epub_entry(book, "OEBPS/content.opf");
    EXPECT_NE(package.find("<item id=\"cover-image\" href=\"images/cover.png\" "
                           "media-type=\"image/png\" properties=\"cover-image\"/>"),
              std::string::npos)
        << package;
    EXPECT_NE(package.find("<spine>\n<itemref idref=\"cover\"/>\n<itemref idref=\"title\"/>"),
              std::string::npos);
    EXPECT_NE(package.find("<dc:creator>作者甲</dc:creator>"), std::string::npos);
    expect_valid(book);
}

// A new crawl into a directory where another book was crawled, merged and its chapters
// deleted: the EPUB is of the new book alone, with nothing of the earlier one's.
TEST_F(Cover, ANewCrawlOwnsTheDirectorysBookInformation) {
    add_rows(2);
    server.serve("/img/cover.png", testing::png_image(300, 400));
    app.state.book_info = {"作者甲", "甲的简介", server.url("/img/cover.png"), server.url("/b/")};
    but_go_clicked(app);
    ASSERT_TRUE(exists("@ images/cover.png"));
    for (const char* name : {"0001 第1章.txt", "0002 第2章.txt"}) fs::remove(dir / "out" / name);

    struct Case {
        const char* name;
        BookInfo info;
        std::string book_file;  // nothing: none
    };
    const Case cases[] = {
        {"a page without any", {}, ""},
        {"a page with an author only",
         {"作者乙", "", "", server.url("/c/")},
         "author=作者乙\nsource=" + server.url("/c/") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.state.book_info = c.info;
        app.state.crawl_state = CrawlState::Idle;
        but_go_clicked(app);
        EXPECT_EQ(exists("@ book.ini"), !c.book_file.empty());
        if (!c.book_file.empty()) {
            EXPECT_EQ(out("@ book.ini"), c.book_file);
        }
        EXPECT_FALSE(exists("@ images/cover.png"));

        app.state.book_name = "书";
        app.state.crawl_state = CrawlState::Idle;
        but_epub_clicked(app);
        const fs::path book = dir / "out" / "书.epub";
        const std::string package = epub_entry(book, "OEBPS/content.opf");
        EXPECT_EQ(package.find("作者甲"), std::string::npos) << package;
        EXPECT_EQ(package.find("甲的简介"), std::string::npos);
        EXPECT_EQ(package.find("cover"), std::string::npos);
        EXPECT_EQ(package.find(server.url("/b/")), std::string::npos);
        fs::remove(book);
    }
}

// Each illustration a chapter line names stands in its place as an image of the book (a
// WebP in an object whose fallback is the line); a line naming none that the book may take
// in stays text.
TEST_F(Cover, IllustrationsInTheirPlacesInTheEpub) {
    const fs::path out = dir / "out";
    fs::create_directories(out / "@ images");
    const std::string png = testing::png_image(300, 400);
    testing::write_file(out / "@ images" / "0001-1.png", png);
    testing::write_file(out / "@ images" / "0001-2.webp", kWebp);
    testing::write_file(out / "@ images" / "0001-3.png", "<html>不是图片</html>");
    testing::write_file(out / "@ images" / "0009-1.png", png);  // of no chapter merged
    testing::write_file(out / "@ images" / "0001-5.png", png);  // named by no chapter
    testing::write_file(out / "@ images" / "0001-6.gif", kGif);
    testing::write_file(out / "@ images" / "0001-7.png", kGif);  // its name says otherwise
    testing::write_file(out / "0001 第1章.txt",
                        "第1章\n正文一\n[插图 0001-1.png]\n[插图 0001-2.webp]\n"
                        "[插图 0001-3.png]\n[插图 ../0001-1.png]\n[插图 0001-4.png]\n正文二\n"
                        "[插图 0001-6.gif]\n[插图 0001-6.gif]\n[插图 0001-7.png]\n");
    // A chapter of another folder names pictures of its own folder's.
    fs::create_directories(out / "卷二");
    testing::write_file(out / "卷二" / "0001 第1章.txt", "第1章\n[插图 0001-5.png]\n");
    app.state.book_name = "书";
    but_epub_clicked(app);

    const fs::path book = out / "书.epub";
    EXPECT_EQ(epub_entry(book, "OEBPS/images/0001-1.png"), png);
    const std::string package = epub_entry(book, "OEBPS/content.opf");
    EXPECT_NE(package.find("<item id=\"img0001-1_png\" href=\"images/0001-1.png\" "
                           "media-type=\"image/png\"/>"),
              std::string::npos)
        << package;
    EXPECT_NE(package.find("<item id=\"img0001-2_webp\" href=\"images/0001-2.webp\" "
                           "media-type=\"image/webp\"/>"),
              std::string::npos);
    EXPECT_EQ(epub_entry(book, "OEBPS/images/0001-6.gif"), kGif);
    EXPECT_NE(epub_entry(book, "OEBPS/c00001.xhtml").find("<p>[插图 0001-7.png]</p>"),
              std::string::npos);
    for (const char* left_out : {"0001-3.png", "0001-5.png", "0001-7.png", "0009-1.png"})
        EXPECT_EQ(package.find(left_out), std::string::npos) << left_out;
    const std::string chapter = epub_entry(book, "OEBPS/c00001.xhtml");
    EXPECT_NE(chapter.find("<h2>第1章</h2>\n<p>正文一</p>\n<div class=\"illustration\"><img "
                           "src=\"images/0001-1.png\" alt=\"插图\"/></div>\n"
                           "<div class=\"illustration\"><object data=\"images/0001-2.webp\" "
                           "type=\"image/webp\"><p>[插图 0001-2.webp]</p></object></div>\n"
                           "<p>[插图 0001-3.png]</p>\n"
                           "<p>[插图 ../0001-1.png]</p>\n<p>[插图 0001-4.png]</p>\n<p>正文二</p>"),
              std::string::npos)
        << chapter;
    expect_valid(book);
}

// Chapter files in an encoding without the words "插图" mark their pictures all the same:
// the crawl counts no replaced characters of its own, and the EPUB shows the pictures.
TEST_F(Cover, PicturesMarkedInEveryFileEncoding) {
    const std::string png = testing::png_image(300, 400);
    server.serve("/img/a.png", png);
    app.state.settings.content_selector = "#content";
    const struct {
        const char* encoding;
        std::string words;
    } cases[] = {
        {"big5", "第一段正文。"},          {"shift_jis", "本文です。"}, {"euc-kr", "본문입니다."},
        {"windows-1252", "Café au lait."}, {"gbk", "第一段正文。"},     {"utf-8", "第一段正文。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string page = std::string(c.encoding) + ".html";
        server.serve("/b/" + page,
                     codec::encode("<div id=content><p>" + c.words + "</p><img src=/img/a.png><p>" +
                                       c.words + "</p></div>",
                                   c.encoding));
        app.state.encoding = c.encoding;
        app.state.list.clear();
        app.state.list.append("Chapter 1", page, 1);
        const fs::path saved = dir / c.encoding;
        app.state.save_path = saved.string();
        app.state.crawl_state = CrawlState::Idle;
        but_go_clicked(app);
        EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节1篇。");
        EXPECT_EQ(testing::read_file(saved / "@ soup.log").find("替换字符数="), std::string::npos);
        const std::string text =
            codec::decode(testing::read_file(saved / "0001 Chapter 1.txt"), c.encoding);
        std::vector<std::string> pictures;
        for (const std::string& line : split_lines(text))
            if (const auto name = illustration_in_line(line)) pictures.push_back(*name);
        EXPECT_EQ(pictures.size(), 1u) << text;
        if (pictures.size() != 1) continue;
        EXPECT_EQ(testing::read_file(saved / kImagesFolder / pictures[0]), png);

        app.state.book_name = "Book";
        app.state.crawl_state = CrawlState::Idle;
        but_epub_clicked(app);
        const fs::path book = saved / "Book.epub";
        EXPECT_NE(
            epub_entry(book, "OEBPS/c00001.xhtml")
                .find("<p>" + c.words + "</p>\n<div class=\"illustration\"><img src=\"images/" +
                      pictures[0] + "\""),
            std::string::npos)
            << epub_entry(book, "OEBPS/c00001.xhtml");
        EXPECT_EQ(epub_entry(book, ("OEBPS/images/" + pictures[0]).c_str()), png);
        // The books differ in their words only; the checker takes seconds a book.
        if (&c == &cases[0]) expect_valid(book);
    }
}

// IMAGES=0: no cover is fetched, and the crawl is one without it.
TEST_F(Cover, ImagesOffFetchesNone) {
    add_rows(2);
    server.serve("/img/cover.png", testing::png_image(300, 400));
    app.state.settings.images = false;
    app.state.book_info = {"", "", server.url("/img/cover.png"), server.url("/b/")};
    but_go_clicked(app);
    EXPECT_FALSE(exists("@ images"));
    EXPECT_EQ(out("@ soup.log"),
              log_entry(1, "第1章", "1.html", 3) + log_entry(2, "第2章", "2.html", 3));
    for (const auto& request : server.received()) EXPECT_NE(request.path, "/img/cover.png");
}

// A WebP cover is the first page, not the cover image: EPUB 3.2 and its checker know no
// WebP there.
TEST_F(Cover, AWebpCoverIsTheFirstPage) {
    ASSERT_EQ(check_image(kWebp).kind, ImageKind::Webp);
    fs::create_directories(dir / "out" / "@ images");
    testing::write_file(dir / "out" / "@ images" / "cover.webp", kWebp);
    testing::write_file(dir / "out" / "1.txt", "第一章\n正文\n");
    app.state.book_name = "书";
    but_epub_clicked(app);
    const fs::path book = dir / "out" / "书.epub";
    const std::string package = epub_entry(book, "OEBPS/content.opf");
    EXPECT_NE(package.find("<spine>\n<itemref idref=\"cover\"/>\n<itemref idref=\"title\"/>"),
              std::string::npos)
        << package;
    EXPECT_EQ(package.find("cover-image\"/>"), std::string::npos);
    EXPECT_EQ(package.find("properties=\"cover-image\""), std::string::npos);
    EXPECT_NE(epub_entry(book, "OEBPS/cover.xhtml").find("<object data=\"images/cover.webp\""),
              std::string::npos);
    EXPECT_EQ(epub_entry(book, "OEBPS/images/cover.webp"), kWebp);
    expect_valid(book);
}

// A crawl resumed from the record keeps to the save directory's book, whatever contents page
// the window has read since.
TEST_F(Cover, AResumedCrawlKeepsToTheDirectorysBook) {
    add_rows(2, {2});
    server.serve("/img/a.png", testing::png_image(300, 400));
    app.state.book_info = {"作者甲", "", server.url("/img/a.png"), server.url("/b/")};
    but_go_clicked(app);  // row 2 fails; the question closed
    const std::string book_file = out("@ book.ini");
    fs::remove(dir / "out" / "@ images" / "cover.png");
    serve(2, true);

    testing::ScriptedUi restarted_ui;
    App restarted(restarted_ui, clock);
    restarted.state.save_path = (dir / "out").string();
    restarted.state.book_info = {"作者乙", "", server.url("/img/b.png"), "http://b.example/"};
    but_retry_clicked(restarted);
    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n正文2");
    EXPECT_EQ(out("@ book.ini"), book_file);
    EXPECT_EQ(out("@ images/cover.png"), testing::png_image(300, 400));  // fetched again
}

// What is no image, would take gigabytes decoded, is cut short, too large or a tracking
// pixel is refused undecoded; the crawl record says why, and every chapter is saved.
TEST_F(Cover, ARefusedCoverFailsNoRow) {
    std::string bomb = testing::png_image(40, 30);
    bomb.replace(16, 8, std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0", 8));
    struct Case {
        const char* name;
        testing::Page page;
        std::string reason;
    } cases[] = {
        {"an error page", {"<html><body>找不到</body></html>"}, "不是图片，而是网页"},
        {"a missing page", {"", 404}, "服务器返回 404"},
        {"a decompression bomb", {bomb}, "图片尺寸过大（100000×100000 像素）"},
        {"cut short", {testing::png_image(300, 400).substr(0, 200)}, "图片不完整"},
        {"over 10 MiB", {"GIF89a" + std::string(kMaxImageBytes, ';')}, "图片超过 10 MiB"},
        {"a tracking pixel", {testing::png_image(1, 1)}, "图片太小，不是封面"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/img/" + std::to_string(++round) + ".png";
        server.serve(path, c.page);
        app.state.list.clear();
        add_rows(2);
        app.state.save_path = (dir / std::to_string(round)).string();
        app.state.crawl_state = CrawlState::Idle;
        app.state.book_info = {"", "", server.url(path), ""};
        but_go_clicked(app);
        const fs::path saved = dir / std::to_string(round);
        EXPECT_FALSE(fs::exists(saved / "@ images"));
        EXPECT_EQ(testing::read_file(saved / "@ soup.log"),
                  log_entry(1, "第1章", "1.html", 3) + log_entry(2, "第2章", "2.html", 3));
        // Why stays beside the book's information, which reads back as it was.
        EXPECT_EQ(testing::read_file(saved / "@ book.ini"),
                  "cover=" + server.url(path) + "\ncover_problem=" + c.reason + "\n");
        EXPECT_EQ(read_book_file(saved.string()), app.state.book_info);
        EXPECT_NE(std::find(ui.statuses.begin(), ui.statuses.end(), "封面未采用：" + c.reason),
                  ui.statuses.end());
        EXPECT_EQ(testing::read_file(saved / "0002 第2章.txt"), "第2章\n正文2");
        EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节2篇。");
    }
}

}  // namespace
}  // namespace paperlark
