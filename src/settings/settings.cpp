/*
 * Reads a file of KEY=value lines into Settings, and writes a default file where there is none.
 * Each key goes through get_setup, which reads the file afresh, so later keys see changes made
 * meanwhile. A number that does not parse leaves the value Settings started with. read_site_list
 * does not create the file: on a first start it finds sites only after a get_setup call has
 * written them.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "base/codec.h"
#include "base/file_reading.h"
#include "base/text.h"

namespace paperlark {

namespace {

// The file exactly as the program writes it when none can be read.
constexpr const char* kDefaultHead =
    "#本设置文件可以手动修改！如不小心修改错后可删除本文件进行重置！\n"
    "\n"
    "#---章节前序号保留的位数，默认为 4\n"
    "DIGITAL_WIDTH=4\n"
    "\n"
    "#---抓取网页超时设置（请在1~120之间设定），可以为小数，默认为 15\n"
    "CONNECT_TIMEOUT=15\n"
    "\n"
    "#---重试的秒数，可以为小数，默认为 3\n"
    "RETRY_TIME=3\n"
    "\n"
    "#---保存目录，为空时运行后要填写。\n"
    "SAVE_DIRECTORY=\n"
    "\n"
    "#---章节名前缀，即每个章节名称前自动插入的内容（即章节第一行章节名称的前缀）。\n"
    "#--------如果要用 calibre 进行制作电子书，建议为 【#】 或者为 【##】\n"
    "#--------如果要用 Sigil 进行制作电子书，则可为 【<hr class=\"sigil_split_marker\"/><h1>】\n"
    "CHAPTER_PREFIX=\n"
    "\n"
    "#---章节名后缀，即每个章节名称后自动插入的内容（即章节第一行章节名称的后缀）。\n"
    "#--------如果要用 calibre 进行制作电子书，建议为空。\n"
    "#--------如果要用 Sigil 进行制作电子书，则可为【</h1>】\n"
    "CHAPTER_SUFFIX=\n"
    "\n"
    "#---默认打开的网址，默认为空。\n"
    "DEF_URL=\n"
    "\n"
    "#---抓取失败记录文件名，为区分不同书籍的信息，记录与抓取结果存放同一目录中。\n"
    "ERROR_LOG=@ error.log\n"
    "\n"
    "#---抓取记录文件名\n"
    "SOUP_LOG=@ soup.log\n"
    "\n"
    "#---记录文件的默认编码 utf-8、gb18030、gbk、Unicode。\n"
    "DEF_CODE=utf-8\n"
    "\n"
    "#---下列为加入适用的网站，name=为网站名称(括号内为编码)，site=为页面的链接，"
    "需要成组的一一对应。\n";

struct Site {
    const char* name;
    const char* encoding;
    const char* address;
};

// Licensed web-fiction platforms and public-domain literature collections.
constexpr Site kSites[] = {
    {"起点中文网", "utf-8", "https://www.qidian.com"},
    {"纵横中文网", "utf-8", "https://www.zongheng.com"},
    {"17K小说网", "utf-8", "https://www.17k.com"},
    {"晋江文学城", "gb18030", "https://www.jjwxc.net"},
    {"潇湘书院", "utf-8", "https://www.xxsy.net"},
    {"红袖添香", "utf-8", "https://www.hongxiu.com"},
    {"创世中文网", "utf-8", "https://chuangshi.qq.com"},
    {"小说阅读网", "utf-8", "https://www.readnovel.com"},
    {"刺猬猫", "utf-8", "https://www.ciweimao.com"},
    {"番茄小说", "utf-8", "https://fanqienovel.com"},
    {"七猫免费小说", "utf-8", "https://www.qimao.com"},
    {"书旗小说", "utf-8", "https://www.shuqi.com"},
    {"豆瓣阅读", "utf-8", "https://read.douban.com"},
    {"长佩文学", "utf-8", "https://www.gongzicp.com"},
    {"中国哲学书电子化计划", "utf-8", "https://ctext.org"},
    {"维基文库", "utf-8", "https://zh.wikisource.org"},
    {"古登堡计划", "utf-8", "https://www.gutenberg.org"},
};
static_assert(std::size(kSites) == 17);

std::optional<std::string> read_text(const std::filesystem::path& file) {
    std::string bytes;
    std::string reason;
    if (!read_regular_file(file.string(), bytes, reason)) return std::nullopt;
    // Not valid UTF-8 (saved by an editor in another encoding): replacement characters.
    return codec::decode(bytes, "utf-8");
}

// Only where nothing is: a FIFO or a device in its place is never opened for writing.
bool write_default(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Also the way out when a file is there but could not be read: it is left as it is.
    if (fd < 0) return false;
    const std::string text = default_settings_text();
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so each goes on from `done`; an interrupted one
        // is repeated, and other errors end the loop with `done` short.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    // close comes first in the test so that the descriptor is released after a short write too;
    // its own failure also counts.
    return ::close(fd) == 0 && done == text.size();
}

std::optional<std::string> lookup(std::string_view text, std::string_view key) {
    for (const std::string& line : split_lines(text)) {
        // The first line with the key directly before "=" wins; "KEY =1" is not found. The size
        // test comes first because it guards line[key.size()].
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=') {
            // "KEY=" gives an empty string, which differs from nothing, and "KEY=a=b" gives "a=b".
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

std::string text_or(const std::filesystem::path& file, std::string_view key, std::string fallback) {
    auto value = get_setup(file, key);
    // The fallback is for a missing key only: an empty value in the file replaces it.
    return value ? *value : std::move(fallback);
}

// A plain positive count of digits, as an int.
std::optional<int> parse_width(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading blank or plus sign and stops at the first character that is no
    // digit, so " 4", "+4" and "4x" are refused, while "04" is 4. It does take a minus, hence the
    // test for zero and below.
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    // No file name holds a wider number (and a huge width would exhaust memory).
    constexpr int kWidest = 255;
    if (value > kWidest) return std::nullopt;
    return value;
}

void read_optional_keys(const std::filesystem::path& file, Settings& s) {
    s.user_agent = text_or(file, "USER_AGENT", {});
    s.cookie = text_or(file, "COOKIE", {});
    // Blanks around an address are never meant; an empty value keeps the environment's.
    // Blanks alone were typed, though: kept, so that every request fails clearly rather
    // than going out without the proxy.
    if (auto value = get_setup(file, "PROXY"); value && !value->empty())
        s.proxy = std::string(trimmed(*value));
    if (auto value = get_setup(file, "CHAPTER_DELAY")) {
        if (auto seconds = parse_decimal(*value))
            s.chapter_delay = std::clamp(*seconds, 0.0, kLongestChapterDelay);
    }
    if (auto value = get_setup(file, "MIN_CHAPTER_CHARS")) {
        const std::string_view digits = trimmed(*value);
        std::size_t count = 0;
        // An unsigned count takes no minus sign, so "-5" keeps the default, as do an empty value
        // and trailing text.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size())
            s.min_chapter_chars = count;
    }
    if (auto value = get_setup(file, "BLOCK_TEXT")) {
        std::size_t from = 0;
        for (;;) {
            // "a||b|" yields a and b. At the last phrase `bar` is npos, and substr cuts the huge
            // length at the end of the value. Blanks stay part of a phrase.
            const std::size_t bar = value->find('|', from);
            std::string phrase = value->substr(from, bar - from);
            // An empty phrase would match every chapter.
            if (!phrase.empty()) s.block_phrases.push_back(std::move(phrase));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
    }
    // For this key and the next two only "1" means on; another value, even an empty one, switches
    // them off.
    if (auto value = get_setup(file, "HTTP_ERROR_FAILS"))
        s.http_errors_fail = trimmed(*value) == "1";
    if (auto value = get_setup(file, "AUTO_STRUCTURE")) s.auto_structure = trimmed(*value) == "1";
    if (auto value = get_setup(file, "NEXT_PAGE")) s.next_page = trimmed(*value) == "1";
    // The other way round: only "0" switches pictures off.
    if (auto value = get_setup(file, "IMAGES")) s.images = trimmed(*value) != "0";
    if (auto value = get_setup(file, "FILE_ENCODING"))
        s.file_encoding = std::string(trimmed(*value));
    if (auto value = get_setup(file, "PARALLEL")) {
        const std::string_view digits = trimmed(*value);
        int count = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        // 0 and -3 become 1, but a number too large for an int is refused and leaves the default.
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size())
            s.parallel = std::clamp(count, 1, kMostParallel);
    }
    // Only trimmed here; whether a selector parses is told by selector_problem, from the same
    // Settings.
    for (const auto& [key, selector] : {std::pair{"TOC_SELECTOR", &s.toc_selector},
                                        std::pair{"CONTENT_SELECTOR", &s.content_selector},
                                        std::pair{"REMOVE_SELECTOR", &s.remove_selector}}) {
        if (auto value = get_setup(file, key)) *selector = std::string(trimmed(*value));
    }
}

}  // namespace

std::string Settings::chapter_number(long long number) const {
    std::string digits = std::to_string(number);
    // With a width of 4, 7 becomes "0007" and 12345 stays whole. Negative numbers go unpadded,
    // since zeros would stand before the sign.
    if (number >= 0 && digits.size() < static_cast<std::size_t>(digital_width)) {
        digits.insert(0, static_cast<std::size_t>(digital_width) - digits.size(), '0');
    }
    return digits;
}

const std::string& default_settings_text() {
    static const std::string text = [] {
        std::string t = kDefaultHead;
        for (const Site& site : kSites) {
            // read_site_list looks for exactly these two line starts; the encoding stays in the
            // name it returns.
            t += std::string("name=") + site.name + "  (" + site.encoding + ")\n";
            t += std::string("site=") + site.address + "\n";
            t += "\n";
        }
        return t;
    }();
    return text;
}

std::optional<double> parse_decimal(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    // from_chars knows no plus sign, so one is dropped; "+-5" keeps it and is refused.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads "inf" and "nan" as numbers, hence the finiteness test; without it they
    // would reach the callers' range checks. "15s" fails because text is left over.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Nothing means that the text used lacks the key. A readable file is not filled up from the
// default text; that text serves only when the file can be neither read nor created and read back.
std::optional<std::string> get_setup(const std::filesystem::path& file, std::string_view key) {
    if (auto text = read_text(file)) return lookup(*text, key);
    if (write_default(file)) {
        if (auto text = read_text(file)) return lookup(*text, key);
    }
    // Nowhere to keep settings: run on the built-in defaults.
    return lookup(default_settings_text(), key);
}

Settings read_settings(const std::filesystem::path& file) {
    Settings s;
    if (auto width = get_setup(file, "DIGITAL_WIDTH")) {
        if (auto count = parse_width(*width)) {
            // The text as typed and its number are set together, so that the two agree.
            s.digital_width_text = *width;
            s.digital_width = *count;
        }
    }
    if (auto value = get_setup(file, "CONNECT_TIMEOUT")) {
        if (auto seconds = parse_decimal(*value)) {
            s.connect_timeout = *seconds < 1 ? 1 : (*seconds > 120 ? 120 : *seconds);
        }
    }
    if (auto value = get_setup(file, "RETRY_TIME")) {
        if (auto seconds = parse_decimal(*value)) s.retry_pause = *seconds < 0 ? 0 : *seconds;
    }
    s.save_directory = text_or(file, "SAVE_DIRECTORY", s.save_directory);
    s.chapter_prefix = text_or(file, "CHAPTER_PREFIX", s.chapter_prefix);
    s.chapter_suffix = text_or(file, "CHAPTER_SUFFIX", s.chapter_suffix);
    s.default_toc_address = text_or(file, "DEF_URL", s.default_toc_address);
    s.failure_record_name = text_or(file, "ERROR_LOG", s.failure_record_name);
    s.crawl_record_name = text_or(file, "SOUP_LOG", s.crawl_record_name);
    s.default_encoding = text_or(file, "DEF_CODE", s.default_encoding);
    read_optional_keys(file, s);
    return s;
}

SiteList read_site_list(const std::filesystem::path& file) {
    SiteList sites;
    auto text = read_text(file);
    if (!text) return sites;
    // Names and addresses go to separate lists in file order, so the nth of each belong together
    // as long as the file gives them in pairs.
    for (const std::string& line : split_lines(*text)) {
        if (line.starts_with("name=")) sites.site_names.push_back(line.substr(5));
        if (line.starts_with("site=")) sites.site_addresses.push_back(line.substr(5));
    }
    return sites;
}

}  // namespace paperlark
