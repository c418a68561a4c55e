/*
 * Checks how the setup file is turned into Settings and a site list. Each file test works on
 * setup.ini in a temporary directory: it writes raw bytes or leaves the file missing, calls
 * read_settings, get_setup or read_site_list, and compares values and often the file's bytes
 * afterwards. Two rules run through the tests: a missing file is created with the default text,
 * while an existing one is left as it is, and a value that cannot be used is replaced by a default
 * or moved to a limit instead of being reported. The parameterised suites hold tables of single
 * lines with the values expected from them.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

// The path is built from dir, so dir must stay declared above file. Nothing creates the file here:
// a test that does not call write() starts with it missing.
class SettingsFile : public ::testing::Test {
  protected:
    void write(const std::string& bytes) { testing::write_file(file, bytes); }
    std::string read() const { return testing::read_file(file); }

    testing::TempDir dir;
    fs::path file = dir / "setup.ini";
};

TEST_F(SettingsFile, MissingFileIsWrittenWithDefaultsAndRead) {
    // Nothing was written before, so this call both creates the file and reads the values that go
    // with it.
    Settings s = read_settings(file);
    EXPECT_EQ(read(), default_settings_text());
    // The width is kept as text here and as a number in digital_width, which chapter_number() pads
    // to: 7 becomes 0007.
    EXPECT_EQ(s.digital_width_text, "4");
    EXPECT_EQ(s.chapter_number(7), "0007");
    EXPECT_EQ(s.connect_timeout, 15);
    EXPECT_EQ(s.retry_pause, 3);
    EXPECT_EQ(s.save_directory, "");
    EXPECT_EQ(s.chapter_prefix, "");
    EXPECT_EQ(s.chapter_suffix, "");
    EXPECT_EQ(s.default_toc_address, "");
    EXPECT_EQ(s.failure_record_name, "@ error.log");
    EXPECT_EQ(s.crawl_record_name, "@ soup.log");
    EXPECT_EQ(s.default_encoding, "utf-8");
}

TEST(DefaultSettingsText, HasTheCommentedKeysThenSeventeenSiteEntries) {
    const std::vector<std::string> lines = split_lines(default_settings_text());
    // 37 lines of keys and comments plus 17 entries of three lines make 88. The text ends with a
    // blank line, and split_lines adds no further empty line after the last line end.
    ASSERT_EQ(lines.size(), 37u + 17u * 3u);
    EXPECT_EQ(lines[0], "#本设置文件可以手动修改！如不小心修改错后可删除本文件进行重置！");
    EXPECT_EQ(lines[3], "DIGITAL_WIDTH=4");
    EXPECT_EQ(lines[16],
              "#--------如果要用 Sigil 进行制作电子书，则可为 【<hr "
              "class=\"sigil_split_marker\"/><h1>】");
    EXPECT_EQ(lines[34], "DEF_CODE=utf-8");
    EXPECT_EQ(lines[35], "");
    EXPECT_EQ(lines[36],
              "#---下列为加入适用的网站，name=为网站名称(括号内为编码)，site="
              "为页面的链接，需要成组的一一对应。");
    for (std::size_t entry = 0; entry < 17; ++entry) {
        const std::string& name = lines[37 + entry * 3];
        const std::string& site = lines[38 + entry * 3];
        SCOPED_TRACE(name);
        EXPECT_TRUE(name.starts_with("name=")) << name;
        EXPECT_NE(name.find("  ("), std::string::npos);
        EXPECT_TRUE(name.ends_with(")"));
        EXPECT_TRUE(site.starts_with("site=https://") || site.starts_with("site=http://"));
        EXPECT_EQ(site.find('/', site.find("://") + 3), std::string::npos) << "no path";
        EXPECT_EQ(lines[39 + entry * 3], "");
    }
    // Pins the end of the text byte for byte, since the split lines alone do not show whether the
    // last line had a line end.
    EXPECT_TRUE(default_settings_text().ends_with(")\nsite=https://www.gutenberg.org\n\n"));
    EXPECT_EQ(default_settings_text().find('\r'), std::string::npos);
}

TEST_F(SettingsFile, ReadableFileIsNeverRewritten) {
    const std::string original = "#mine\nDEF_URL=http://a.example/\n";
    // Holds just one of the keys. The others are filled in for the returned Settings only and are
    // not added to the user's file.
    write(original);
    Settings s = read_settings(file);
    EXPECT_EQ(read(), original);
    EXPECT_EQ(s.default_toc_address, "http://a.example/");
    EXPECT_EQ(s.connect_timeout, 15);  // absent keys take the default file's values
    EXPECT_EQ(s.failure_record_name, "@ error.log");
    EXPECT_EQ(s.default_encoding, "utf-8");
}

// One file and the value expected for DEF_URL. nullopt means that no line has the key, while an
// empty string means that the key is there with nothing behind the equals sign. The name becomes
// part of the test's name, so it may hold only letters, digits and underscores and must be unique
// in the suite.
struct LookupCase {
    const char* name;
    std::string file;
    std::optional<std::string> def_url;
};

class Lookup : public SettingsFile, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, FindsTheFirstExactKeyLine) {
    write(GetParam().file);
    EXPECT_EQ(get_setup(file, "DEF_URL"), GetParam().def_url);
    // A lookup must not write, whether or not it finds the key. In particular, a file that exists
    // but is empty is not filled with the defaults as a missing one would be.
    EXPECT_EQ(read(), GetParam().file);
}

// The key must start its line, match in case and be followed at once by the equals sign. The value
// is all that follows the first equals sign up to the line end, so DEF_URL=a=b with two trailing
// blanks gives a=b with both blanks. A line may end with LF, CR LF, a lone CR or the end of the
// file.
INSTANTIATE_TEST_SUITE_P(
    Settings, Lookup,
    ::testing::Values(LookupCase{"first_wins", "DEF_URL=a\nDEF_URL=b\n", "a"},
                      LookupCase{"blank_before_equals", "DEF_URL =a\n", std::nullopt},
                      LookupCase{"blank_before_key", " DEF_URL=a\n", std::nullopt},
                      LookupCase{"small_letters", "def_url=a\n", std::nullopt},
                      LookupCase{"keeps_equals_and_trailing_blanks", "DEF_URL=a=b  \n", "a=b  "},
                      LookupCase{"empty_value", "DEF_URL=\n", ""},
                      LookupCase{"crlf", "#c\r\nDEF_URL=x\r\nDEF_CODE=gbk\r\n", "x"},
                      LookupCase{"cr_only", "#c\rDEF_URL=y\r", "y"},
                      LookupCase{"last_line_without_end", "DEF_URL=z", "z"},
                      LookupCase{"empty_file", "", std::nullopt}),
    [](const auto& param_info) { return param_info.param.name; });

// The four values expected from the given lines. A case names only the keys it is about, so its
// other columns repeat the defaults 15, 3, 4 and utf-8. The columns are filled by position, so a
// new field must be added to each case.
struct DerivationCase {
    const char* name;
    std::string lines;
    double connect_timeout;
    double retry_time;
    std::string width_text;
    std::string def_code;
};

class Derivation : public SettingsFile, public ::testing::WithParamInterface<DerivationCase> {};

TEST_P(Derivation, ConvertsAndFallsBack) {
    write(GetParam().lines);
    Settings s = read_settings(file);
    // Comparing doubles exactly is fine here because the expected values, such as 2.5 and 7.5,
    // have exact binary forms.
    EXPECT_EQ(s.connect_timeout, GetParam().connect_timeout);
    EXPECT_EQ(s.retry_pause, GetParam().retry_time);
    EXPECT_EQ(s.digital_width_text, GetParam().width_text);
    EXPECT_EQ(s.default_encoding, GetParam().def_code);
}

// A timeout that is a number is moved into 1 to 120, so 0.5 gives 1 and 121 gives 120, while text
// that is no finite number gives the default 15. A negative pause becomes 0. The width is not
// moved to a limit: 255 is taken, but 256 and 0 both go back to 4. An empty DEF_CODE is present
// and stays empty instead of becoming utf-8.
INSTANTIATE_TEST_SUITE_P(
    Settings, Derivation,
    ::testing::Values(
        DerivationCase{"half_second_timeout", "CONNECT_TIMEOUT=0.5\nRETRY_TIME=0.5\n", 1, 0.5, "4",
                       "utf-8"},
        DerivationCase{"zero_timeout", "CONNECT_TIMEOUT=0\n", 1, 3, "4", "utf-8"},
        DerivationCase{"negative_timeout", "CONNECT_TIMEOUT=-3\n", 1, 3, "4", "utf-8"},
        DerivationCase{"above_limit", "CONNECT_TIMEOUT=121\n", 120, 3, "4", "utf-8"},
        DerivationCase{"at_limit", "CONNECT_TIMEOUT=120\n", 120, 3, "4", "utf-8"},
        DerivationCase{"fraction", "CONNECT_TIMEOUT=2.5\n", 2.5, 3, "4", "utf-8"},
        DerivationCase{"blanks_around", "CONNECT_TIMEOUT=  7.5\t\nRETRY_TIME= 2 \n", 7.5, 2, "4",
                       "utf-8"},
        DerivationCase{"not_numbers", "CONNECT_TIMEOUT=abc\nRETRY_TIME=1,5\n", 15, 3, "4", "utf-8"},
        DerivationCase{"not_finite", "CONNECT_TIMEOUT=nan\nRETRY_TIME=inf\n", 15, 3, "4", "utf-8"},
        DerivationCase{"negative_retry", "RETRY_TIME=-2\n", 15, 0, "4", "utf-8"},
        DerivationCase{"width_six", "DIGITAL_WIDTH=6\n", 15, 3, "6", "utf-8"},
        DerivationCase{"width_with_blank", "DIGITAL_WIDTH=4 \n", 15, 3, "4", "utf-8"},
        DerivationCase{"width_letters", "DIGITAL_WIDTH=x2\n", 15, 3, "4", "utf-8"},
        DerivationCase{"width_zero", "DIGITAL_WIDTH=0\n", 15, 3, "4", "utf-8"},
        DerivationCase{"width_negative", "DIGITAL_WIDTH=-3\n", 15, 3, "4", "utf-8"},
        DerivationCase{"width_widest", "DIGITAL_WIDTH=255\n", 15, 3, "255", "utf-8"},
        DerivationCase{"width_beyond_any_file_name", "DIGITAL_WIDTH=256\n", 15, 3, "4", "utf-8"},
        DerivationCase{"width_huge", "DIGITAL_WIDTH=2000000000\n", 15, 3, "4", "utf-8"},
        DerivationCase{"empty_def_code", "DEF_CODE=\n", 15, 3, "4", ""},
        DerivationCase{"other_def_code", "DEF_CODE=gb18030\n", 15, 3, "4", "gb18030"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ChapterNumber, PadsToTheWidthAndNeverCuts) {
    // Built without a file, so the test sets the number that chapter_number() uses and not its
    // text form.
    Settings s;
    s.digital_width = 6;
    EXPECT_EQ(s.chapter_number(42), "000042");
    s.digital_width = 2;
    // The width is a minimum. Cutting 123 to two digits would give different chapters the same
    // number.
    EXPECT_EQ(s.chapter_number(123), "123");
    s.digital_width = 4;
    EXPECT_EQ(s.chapter_number(123), "0123");
    EXPECT_EQ(s.chapter_number(12345), "12345");
}

TEST_F(SettingsFile, CrLfFileGivesTheSameValuesAsLf) {
    std::string lf =
        "DIGITAL_WIDTH=5\nCONNECT_TIMEOUT=9\nRETRY_TIME=1.5\nSAVE_DIRECTORY=/b \n"
        "CHAPTER_PREFIX=#\nCHAPTER_SUFFIX=!\nDEF_URL=u\nERROR_LOG=e\nSOUP_LOG=s\n"
        "DEF_CODE=gbk\nname=a  (gbk)\nsite=http://a\n";
    std::string crlf;
    // Turns each LF into CR LF and leaves all other characters alone, so the two files differ only
    // in their line ends.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write(lf);
    Settings a = read_settings(file);
    SiteList sites_a = read_site_list(file);
    write(crlf);
    Settings b = read_settings(file);
    SiteList sites_b = read_site_list(file);
    // Both results are compared with fixed values and not just with each other, so a mistake
    // common to both forms would still show.
    for (const Settings* s : {&a, &b}) {
        EXPECT_EQ(s->digital_width_text, "5");
        EXPECT_EQ(s->connect_timeout, 9);
        EXPECT_EQ(s->retry_pause, 1.5);
        // Only the line end is cut off. The blank before it belongs to the path and stays, in the
        // CR LF file too.
        EXPECT_EQ(s->save_directory, "/b ");
        EXPECT_EQ(s->chapter_prefix, "#");
        EXPECT_EQ(s->chapter_suffix, "!");
        EXPECT_EQ(s->default_toc_address, "u");
        EXPECT_EQ(s->failure_record_name, "e");
        EXPECT_EQ(s->crawl_record_name, "s");
        EXPECT_EQ(s->default_encoding, "gbk");
    }
    EXPECT_EQ(sites_a.site_names, sites_b.site_names);
    EXPECT_EQ(sites_b.site_addresses, std::vector<std::string>{"http://a"});
}

TEST_F(SettingsFile, InvalidUtf8IsReadWithReplacementCharacters) {
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes one U+FFFD, and the plain byte
    // 0x61 behind them is still read as a. The three bytes of the second line are the valid form
    // of 第 and come through unchanged.
    write("DEF_URL=\xff\xfe\x61\nCHAPTER_PREFIX=\xe7\xac\xac\n");
    Settings s = read_settings(file);
    EXPECT_EQ(s.default_toc_address, "\uFFFD\uFFFDa");
    EXPECT_EQ(s.chapter_prefix, "第");
}

TEST_F(SettingsFile, UnwritableLocationRunsOnBuiltInDefaults) {
    // A path below a regular file can be neither read nor written, even by root.
    write("plain file");
    const fs::path below = file / "setup.ini";
    Settings s = read_settings(below);
    EXPECT_EQ(s.connect_timeout, 15);
    EXPECT_EQ(s.failure_record_name, "@ error.log");
    // The site list does not fall back as the keys do: when the file cannot be read, the 17
    // entries of the default text are not offered.
    EXPECT_TRUE(read_site_list(below).site_names.empty());
}

TEST_F(SettingsFile, WhatIsNoRegularFileIsNeitherReadNorWritten) {
    // Each case puts something at the settings path with make, and type is what must still be
    // there after the reads.
    const struct {
        const char* name;
        void (*make)(const fs::path&);
        fs::file_type type;
    } cases[] = {
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory},
        // Opened without O_NONBLOCK, reading or writing a FIFO would wait forever.
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         fs::file_type::fifo},
        {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); },
         fs::file_type::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case made, since creating a directory, FIFO or link needs a
        // free path. For a link this removes the link itself.
        fs::remove_all(file);
        c.make(file);
        // get_setup answers from the default text here, although for a regular file without the
        // key it gives nullopt.
        EXPECT_EQ(get_setup(file, "DIGITAL_WIDTH"), "4");
        EXPECT_EQ(read_site_list(file).site_names.size(), 0u);
        // symlink_status looks at the link itself. Following the dangling link would report that
        // nothing is there.
        EXPECT_EQ(fs::symlink_status(file).type(), c.type);
        // Writing the defaults through the dangling link would have created its target, so the
        // target must still be missing.
        EXPECT_FALSE(fs::exists(file.string() + ".gone"));
    }
}

TEST_F(SettingsFile, SiteLinesPairByPositionInFileOrder) {
    // Names and sites are collected separately and belong together by position, so a site line may
    // come before its name. Empty values are kept as entries, since dropping one would shift all
    // later pairs. The indented line and the one in capitals are no name lines.
    write("site=http://first\nname=A (x)\n name=skipped\nNAME=skipped\nname=\nsite=\n");
    SiteList sites = read_site_list(file);
    EXPECT_EQ(sites.site_names, (std::vector<std::string>{"A (x)", ""}));
    EXPECT_EQ(sites.site_addresses, (std::vector<std::string>{"http://first", ""}));
}

TEST_F(SettingsFile, DefaultFileGivesSeventeenSites) {
    // Called for the file it writes, from which the site list is then read.
    read_settings(file);
    SiteList sites = read_site_list(file);
    EXPECT_EQ(sites.site_names.size(), 17u);
    EXPECT_EQ(sites.site_addresses.size(), 17u);
}

TEST_F(SettingsFile, OptionalKeysAreOffInTheDefaultFile) {
    Settings s = read_settings(file);
    EXPECT_EQ(read(), default_settings_text());
    EXPECT_EQ(s.user_agent, "");
    EXPECT_EQ(s.cookie, "");
    // nullopt stands for no proxy at all, which has to differ from a proxy that was typed in but
    // is unusable.
    EXPECT_EQ(s.proxy, std::nullopt);
    EXPECT_EQ(s.chapter_delay, 0);
    EXPECT_EQ(s.min_chapter_chars, 0u);
    EXPECT_TRUE(s.block_phrases.empty());
    EXPECT_FALSE(s.http_errors_fail);
    EXPECT_EQ(s.file_encoding, "");
}

TEST_F(SettingsFile, OptionalKeysAreReadLikeTheOthers) {
    // Lines end with CR LF and LF in the same file. The user agent keeps its trailing blank and
    // the first of its two lines counts, while the proxy, the delay and the file encoding lose the
    // blanks around them.
    write(
        "USER_AGENT=Mozilla/5.0 (X11) Firefox/128.0 \r\n"
        "USER_AGENT=second\n"
        "COOKIE=a=1; b=2\n"
        "PROXY= socks5h://u:p@127.0.0.1:1080 \n"
        "CHAPTER_DELAY= 2.5 \n"
        "MIN_CHAPTER_CHARS=200\n"
        "BLOCK_TEXT=访问太频繁||请稍后再试 |ｗｗｗ|\n"
        "HTTP_ERROR_FAILS=1\n"
        "FILE_ENCODING= utf-8 \n");
    Settings s = read_settings(file);
    EXPECT_EQ(s.user_agent, "Mozilla/5.0 (X11) Firefox/128.0 ");
    EXPECT_EQ(s.cookie, "a=1; b=2");
    EXPECT_EQ(s.proxy, "socks5h://u:p@127.0.0.1:1080");
    EXPECT_EQ(s.chapter_delay, 2.5);
    EXPECT_EQ(s.min_chapter_chars, 200u);
    // The phrases are split at each bar, and empty pieces, from the double bar and from the one at
    // the end, are dropped, because an empty phrase is contained in every text. Blanks inside a
    // piece stay, as in the second one.
    EXPECT_EQ(s.block_phrases, (std::vector<std::string>{"访问太频繁", "请稍后再试 ", "ｗｗｗ"}));
    EXPECT_TRUE(s.http_errors_fail);
    EXPECT_EQ(s.file_encoding, "utf-8");
}

TEST_F(SettingsFile, MalformedOptionalKeysFallBackToTheirDefaults) {
    // One line and what it gives for the four keys tested. The proxy column records only whether a
    // value is present, not what it is.
    struct Case {
        std::string line;
        double delay;
        std::size_t min_chars;
        bool http_error_fails;
        bool proxy;
    };
    // A delay is limited to 0 to 3600, so 99999 gives 3600 and -1 gives 0. A count has no such
    // upper limit: the 23-digit one does not fit in 64 bits and goes back to 0. HTTP errors fail
    // only for 1, with blanks around it allowed, and not for yes.
    const Case cases[] = {
        {"CHAPTER_DELAY=soon", 0, 0, false, false},
        {"CHAPTER_DELAY=-1", 0, 0, false, false},
        {"CHAPTER_DELAY=99999", 3600, 0, false, false},
        {"CHAPTER_DELAY=", 0, 0, false, false},
        {"MIN_CHAPTER_CHARS=-5", 0, 0, false, false},
        {"MIN_CHAPTER_CHARS=1.5", 0, 0, false, false},
        {"MIN_CHAPTER_CHARS=99999999999999999999999", 0, 0, false, false},
        {"HTTP_ERROR_FAILS=yes", 0, 0, false, false},
        {"HTTP_ERROR_FAILS= 1", 0, 0, true, false},
        {"PROXY=", 0, 0, false, false},
        {"PROXY=   ", 0, 0, false, true},      // typed: never a direct connection
        {"PROXY=ftp://x", 0, 0, false, true},  // kept, so that every request fails clearly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        write(c.line + "\n");
        Settings s = read_settings(file);
        EXPECT_EQ(s.chapter_delay, c.delay);
        EXPECT_EQ(s.min_chapter_chars, c.min_chars);
        EXPECT_EQ(s.http_errors_fail, c.http_error_fails);
        EXPECT_EQ(s.proxy.has_value(), c.proxy);
    }
}

TEST_F(SettingsFile, ImagesAreOffOnlyWithZero) {
    // Images are on by default, and only a value of 0, after blanks are removed, turns them off.
    // An empty value or a word such as no leaves them on.
    for (const auto& [text, images] :
         std::initializer_list<std::pair<std::string, bool>>{{"", true},
                                                             {"IMAGES=0\n", false},
                                                             {"IMAGES= 0 \r\n", false},
                                                             {"IMAGES=1\n", true},
                                                             {"IMAGES=\n", true},
                                                             {"IMAGES=no\n", true}}) {
        SCOPED_TRACE(text);
        write(text);
        EXPECT_EQ(read_settings(file).images, images);
    }
}

TEST_F(SettingsFile, ParallelIsACountFromOneToSixteen) {
    // A whole number is limited at the top, so 99 gives 16, and anything below 1 gives 1. Text
    // that is no whole number gives 1 as well: 2.5 is not rounded, and the 20-digit number falls
    // back to 1 instead of being cut to 16.
    const std::pair<std::string, int> cases[] = {
        {"", 1},
        {"PARALLEL=4\n", 4},
        {"PARALLEL= 8 \r\n", 8},
        {"PARALLEL=16\n", 16},
        {"PARALLEL=0\n", 1},
        {"PARALLEL=-3\n", 1},
        {"PARALLEL=99\n", 16},
        {"PARALLEL=2.5\n", 1},
        {"PARALLEL=two\n", 1},
        {"PARALLEL=\n", 1},
        {"PARALLEL=99999999999999999999\n", 1},
    };
    for (const auto& [text, parallel] : cases) {
        SCOPED_TRACE(text);
        write(text);
        EXPECT_EQ(read_settings(file).parallel, parallel);
    }
}

}  // namespace
}  // namespace paperlark
