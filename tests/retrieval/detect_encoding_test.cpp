// A page's encoding found as browsers find it, and checked against its bytes.
#include "retrieval/detect_encoding.h"

#include <gtest/gtest.h>

#include "actions/contents.h"
#include "base/codec.h"
#include "support/scripted_ui.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

const std::string kSimplified =
    "<p>第一章 少年</p><p>夜色渐深，他独自走在长街上，心中想着那些旧事。雨声淅沥，灯火阑珊，"
    "远处传来几声犬吠。他停下脚步，抬头望向那座熟悉的楼阁，不知道她是否还在等他。</p>";
const std::string kTraditional =
    "<p>第一章 少年</p><p>夜色漸深，他獨自走在長街上，心中想著那些舊事。雨聲淅瀝，燈火闌珊，"
    "遠處傳來幾聲犬吠。他停下腳步，抬頭望向那座熟悉的樓閣，不知道她是否還在等他。</p>";

const std::string kJapanese =
    "<p>第一章 旅立ち</p><p>夜が更けて、彼はひとりで長い通りを歩いていた。雨の音が静かに響き、"
    "遠くで犬の鳴き声が聞こえる。彼は足を止めて、見慣れた建物を見上げた。</p>";

std::string page(const std::string& head, const std::string& body) {
    return "<html><head>" + head + "<title>书</title></head><body>" + body + "</body></html>";
}

struct DetectionCase {
    const char* name;
    std::string content_type;
    std::string bytes;
    std::string expected;
};

TEST(DetectEncoding, FollowsDeclarationsAndChecksThem) {
    // Whole pages in the encoding, their markup included.
    const auto gbk_page = [](const std::string& head) {
        return codec::encode(page(head, kSimplified), "gbk");
    };
    const std::string big5 = codec::encode(page("", kTraditional), "big5");
    std::string utf8_with_gbk_row;
    for (const char* row :
         {"第一章 少年", "第二章 长街", "第三章 雨声", "第四章 灯火", "第五章 楼阁"})
        utf8_with_gbk_row += "<dd><a href=1.html>" + std::string(row) + "</a></dd>";
    utf8_with_gbk_row += codec::encode("<dd><a href=6.html>第六章 旧事</a></dd>", "gbk");
    // A GBK page that lost a byte near its start: its pairs are out of step up to the
    // next ASCII byte.
    std::string prose;
    for (int i = 0; i < 20; ++i)
        prose +=
            "<p>第一章 天下大势，分久必合，合久必分。周末七国分争，并入于秦。及秦灭之后，"
            "楚、汉分争，又并入于汉。汉朝自高祖斩白蛇而起义，一统天下，后来光武中兴，传至献"
            "帝，遂分为三国。推其致乱之由，殆始于桓、灵二帝。</p>\n";
    std::string gbk_lost_byte = "<html><body>" + codec::encode(prose, "gbk");
    gbk_lost_byte.erase(32, 1);
    const DetectionCase cases[] = {
        {"meta_declared_and_right", "text/html", gbk_page("<meta charset=gb2312>"), "gbk"},
        {"http_equiv_declared_and_right", "",
         gbk_page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GBK\">"), "gbk"},
        {"header_declared_and_right", "text/html; charset=\"Big5\"", big5, "big5"},
        {"x_x_big5", "text/html; charset=x-x-big5", big5, "big5"},
        {"header_before_meta", "text/html;charset=gbk", gbk_page("<meta charset=utf-8>"), "gbk"},
        {"gbk_declared_as_utf8", "text/html; charset=utf-8", gbk_page(""), "gb18030"},
        {"gbk_declared_as_utf8_by_meta", "", gbk_page("<meta charset=utf-8>"), "gb18030"},
        {"undeclared_gbk", "text/html", gbk_page(""), "gb18030"},
        {"undeclared_big5", "", big5, "big5"},
        {"undeclared_utf8", "", page("", kSimplified), "utf-8"},
        {"utf8_with_mark", "text/html; charset=gbk", "\xEF\xBB\xBF" + page("", kSimplified),
         "utf-8"},
        {"unknown_label_ignored", "text/html; charset=klingon", gbk_page(""), "gb18030"},
        {"meta_in_a_comment_ignored", "", page("<!-- <meta charset=big5> -->", kSimplified),
         "utf-8"},
        {"meta_past_1024_bytes_ignored", "",
         page(std::string(1100, ' ') + "<meta charset=big5>", kSimplified), "utf-8"},
        {"meta_utf16_means_utf8", "", page("<meta charset=utf-16>", kSimplified), "utf-8"},
        {"header_utf16_on_an_ascii_page", "text/html; charset=utf-16", page("", kSimplified),
         "utf-8"},
        {"utf16_mark", "", std::string("\xFF\xFE<\0p\0>\0", 6), "unicode"},
        // Declared and slightly broken: a title cut in the middle of a character.
        {"gbk_with_a_stray_byte_declared_utf8", "text/html; charset=utf-8", gbk_page("") + "\xB5",
         "gb18030"},
        {"header_latin1_meta_gbk_stray_byte", "text/html; charset=ISO-8859-1",
         gbk_page("<meta charset=gbk>") + "\x81\x20", "gbk"},
        {"big5_with_a_stray_pair", "text/html; charset=big5", big5 + "\x81\x40", "big5"},
        {"stray_lt_before_meta", "", "<p>a<b " + page("<meta charset=big5>", "") + big5, "big5"},
        // UTF-16 as declared, no byte-order mark: ASCII-only text has NULs, valid UTF-8.
        {"header_utf16le_without_mark", "text/html; charset=utf-16le",
         codec::encode(page("", "<p>Chapter one</p>"), "utf-16le"), "utf-16le"},
        {"header_utf16_without_mark", "text/html; charset=utf-16",
         codec::encode(page("", kSimplified), "utf-16le"), "utf-16le"},
        {"meta_utf16be_without_mark", "",
         codec::encode(page("<meta charset=utf-16be>", "<p>Chapter one</p>"), "utf-16be"),
         "utf-16be"},
        // Declared UTF-8 with a stray row of GBK: the rest stays readable.
        {"utf8_rows_and_a_gbk_row", "text/html; charset=utf-8", utf8_with_gbk_row, "utf-8"},
        {"utf8_rows_and_a_gbk_row_by_meta", "", "<meta charset=utf-8>" + utf8_with_gbk_row,
         "utf-8"},
        // A short Big5 page reads as GB18030 with a private-use character.
        {"short_big5", "", codec::encode(page("", "<p>第一章 天下</p>"), "big5"), "big5"},
        // A server's default Latin-1 on a Chinese page without a meta.
        {"header_latin1_on_gbk", "text/html; charset=iso-8859-1", gbk_page(""), "gb18030"},
        {"header_1252_on_big5", "text/html; charset=windows-1252", big5, "big5"},
        {"header_latin1_on_latin1", "text/html; charset=iso-8859-1",
         codec::encode(page("",
                            "<p>Caf\u00e9 \u00e0 la cr\u00e8me, na\u00efvet\u00e9 "
                            "\u00e9l\u00e9gante.</p>"),
                       "windows-1252"),
         "windows-1252"},
        {"gbk_that_lost_a_byte", "", gbk_lost_byte, "gb18030"},
        {"undeclared_shift_jis", "", codec::encode(page("", kJapanese), "shift_jis"), "shift_jis"},
        {"undeclared_euc_jp", "", codec::encode(page("", kJapanese), "euc-jp"), "euc-jp"},
    };
    for (const DetectionCase& c : cases)
        EXPECT_EQ(detect_encoding(c.bytes, c.content_type), c.expected) << c.name;
}

// "自动识别编码": the box takes the encoding found, as a site pick sets it, and the list is
// read in it; the plain "② 目录提取" never changes the box.
TEST(DetectEncoding, TheActionPutsTheEncodingIntoTheBox) {
    testing::TestServer server;
    testing::Page contents(
        codec::encode(page("", "<dl><dd><a href=1.html>第一章 朱镕基 堃 喆</a></dd></dl>"), "gbk"));
    contents.content_type = "text/html; charset=gb2312";
    server.serve("/b/", contents);
    testing::ScriptedUi ui;
    App app(ui);
    app.state.toc_address = server.url("/b/");
    but_get_clicked(app);
    EXPECT_EQ(app.state.encoding, "utf-8");
    but_get_encoding_clicked(app);
    EXPECT_EQ(app.state.encoding, "gbk");
    ASSERT_EQ(app.state.list.size(), 1u);
    EXPECT_EQ(app.state.list.rows.front(), "第一章 朱镕基 堃 喆");
    EXPECT_EQ(app.state.book_name, "书");
    // A box text that names nothing does not stop it.
    app.state.encoding = "klingon";
    but_get_encoding_clicked(app);
    EXPECT_EQ(app.state.encoding, "gbk");
    EXPECT_TRUE(ui.shown.empty());
}

}  // namespace
}  // namespace paperlark
