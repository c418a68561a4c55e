#include "retrieval/detect_encoding.h"

#include <unicode/ucsdet.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "base/codec.h"
#include "base/encoding_labels.h"

namespace paperlark {

namespace {

// The bytes looked at for a <meta> declaration, as browsers do.
constexpr std::size_t kPrescanBytes = 1024;
// The text given to ICU's detector at most.
constexpr std::size_t kDetectorBytes = 64 * 1024;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool starts_with_folded(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != word[i]) return false;
    }
    return true;
}

std::string folded(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::optional<std::string> encoding_of_label(std::string_view label) {
    const auto encoding = codec::whatwg_encoding(label);
    if (!encoding) return std::nullopt;
    return std::string(*encoding);
}

// The value after "charset" in a Content-Type or a meta content attribute.
std::optional<std::string> charset_after(std::string_view text) {
    std::size_t at = 0;
    for (;;) {
        std::size_t found = std::string_view::npos;
        for (std::size_t i = at; i + 7 <= text.size(); ++i) {
            if (starts_with_folded(text, i, "charset")) {
                found = i;
                break;
            }
        }
        if (found == std::string_view::npos) return std::nullopt;
        std::size_t p = found + 7;
        while (p < text.size() && blank(text[p])) ++p;
        if (p >= text.size() || text[p] != '=') {
            at = found + 7;
            continue;
        }
        ++p;
        while (p < text.size() && blank(text[p])) ++p;
        if (p >= text.size()) return std::nullopt;
        if (text[p] == '"' || text[p] == '\'') {
            const char quote = text[p];
            const std::size_t end = text.find(quote, p + 1);
            if (end == std::string_view::npos) return std::nullopt;
            return encoding_of_label(text.substr(p + 1, end - p - 1));
        }
        std::size_t end = p;
        while (end < text.size() && !blank(text[end]) && text[end] != ';') ++end;
        return encoding_of_label(text.substr(p, end - p));
    }
}

struct Attribute {
    std::string name;
    std::string value;
};

// One attribute of a tag from `at`, which moves past it; nothing at the tag's end.
std::optional<Attribute> next_attribute(std::string_view text, std::size_t& at) {
    while (at < text.size() && (blank(text[at]) || text[at] == '/')) ++at;
    if (at >= text.size() || text[at] == '>') return std::nullopt;
    Attribute attribute;
    while (at < text.size() && text[at] != '=' && text[at] != '>' && text[at] != '/' &&
           !blank(text[at]))
        attribute.name += lower(text[at++]);
    while (at < text.size() && blank(text[at])) ++at;
    if (at >= text.size() || text[at] != '=') return attribute;
    ++at;
    while (at < text.size() && blank(text[at])) ++at;
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const char quote = text[at++];
        while (at < text.size() && text[at] != quote) attribute.value += text[at++];
        ++at;
    } else {
        while (at < text.size() && !blank(text[at]) && text[at] != '>')
            attribute.value += text[at++];
    }
    return attribute;
}

// What a <meta> tag at `at` declares.
std::optional<std::string> meta_declaration(std::string_view text, std::size_t& at) {
    std::optional<std::string> charset;
    std::optional<std::string> content_charset;
    bool content_type = false;
    while (auto attribute = next_attribute(text, at)) {
        if (attribute->name == "charset" && !charset) {
            charset = encoding_of_label(attribute->value);
        } else if (attribute->name == "http-equiv") {
            content_type = folded(attribute->value) == "content-type";
        } else if (attribute->name == "content" && !content_charset) {
            content_charset = charset_after(attribute->value);
        }
    }
    return charset ? charset : content_type ? content_charset : std::nullopt;
}

// GB18030 or Big5 by ICU's detector, on the text with tags removed.
std::string gb18030_or_big5(std::string_view page) {
    std::string text;
    text.reserve(page.size());
    bool in_tag = false;
    for (const char c : page) {
        if (c == '<') in_tag = true;
        if (!in_tag) text += c;
        if (c == '>') in_tag = false;
        // Plenty for its statistics; the detector is slow on a long list.
        if (text.size() >= kDetectorBytes) break;
    }
    UErrorCode err = U_ZERO_ERROR;
    const std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&err),
                                                                              &ucsdet_close);
    if (U_FAILURE(err)) return "gb18030";
    ucsdet_setText(detector.get(), text.data(), static_cast<int32_t>(text.size()), &err);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &err);
    if (U_FAILURE(err)) return "gb18030";
    int32_t gb = -1;
    int32_t big5 = -1;
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode match_err = U_ZERO_ERROR;
        const std::string name = folded(ucsdet_getName(matches[i], &match_err));
        const int32_t confidence = ucsdet_getConfidence(matches[i], &match_err);
        if (U_FAILURE(match_err)) continue;
        if (name == "gb18030") gb = std::max(gb, confidence);
        if (name == "big5") big5 = std::max(big5, confidence);
    }
    return big5 > gb ? "big5" : "gb18030";
}

bool single_byte(std::string_view encoding) {
    for (std::string_view family :
         {"windows-12", "windows-874", "iso-8859", "koi8", "ibm866", "macintosh", "x-mac"}) {
        if (encoding.starts_with(family)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> encoding_of_mark(std::string_view page) {
    if (page.starts_with("\xEF\xBB\xBF")) return "utf-8";
    // The encoding box's "Unicode": UTF-16 that honours its mark, written with one.
    if (page.starts_with("\xFF\xFE")) return "unicode";
    if (page.starts_with("\xFE\xFF")) return "utf-16be";
    return std::nullopt;
}

std::optional<std::string> charset_of_content_type(std::string_view content_type) {
    const std::size_t semicolon = content_type.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    return charset_after(content_type.substr(semicolon + 1));
}

namespace {

// The first <meta> declaration within the prescan, as it is written.
std::optional<std::string> declared_in_meta(std::string_view page) {
    const std::string_view text = page.substr(0, std::min(page.size(), kPrescanBytes));
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('<', at);
        if (open == std::string_view::npos) break;
        if (text.substr(open).starts_with("<!--")) {
            const std::size_t end = text.find("-->", open + 4);
            if (end == std::string_view::npos) break;
            at = end + 3;
            continue;
        }
        if (starts_with_folded(text, open, "<meta") && open + 5 < text.size() &&
            (blank(text[open + 5]) || text[open + 5] == '/')) {
            at = open + 5;
            if (auto found = meta_declaration(text, at)) return found;
            continue;
        }
        // Only what opens a tag is skipped to its end; a stray "<" is a character.
        const char next = open + 1 < text.size() ? lower(text[open + 1]) : '\0';
        if (!((next >= 'a' && next <= 'z') || next == '/' || next == '!' || next == '?')) {
            at = open + 1;
            continue;
        }
        const std::size_t end = text.find('>', open + 1);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

// Whether the page looks like UTF-16 in this byte order: markup is ASCII, so a real UTF-16
// page has many code units below 0x80 from its start, and ASCII-based bytes read so have
// almost none.
bool looks_like_utf16(std::string_view page, bool big_endian) {
    const std::string_view start = page.substr(0, std::min(page.size(), 4 * kPrescanBytes));
    if (start.find('\0') == std::string_view::npos) return false;
    std::size_t ascii = 0;
    for (std::size_t i = 0; i + 1 < start.size(); i += 2) {
        if (start[big_endian ? i : i + 1] == '\0' &&
            static_cast<unsigned char>(start[big_endian ? i + 1 : i]) < 0x80)
            ++ascii;
    }
    return ascii * 4 >= start.size() / 2 && ascii > 0;
}

// Whether the page reads as UTF-16 in this encoding ("utf-16le" or "utf-16be").
bool reads_as_utf16(std::string_view page, std::string_view encoding) {
    if (!looks_like_utf16(page, encoding == "utf-16be")) return false;
    bool invalid = false;
    codec::decode(page, encoding, &invalid);
    return !invalid;
}

// A UTF-16 declaration in the <meta> of a page that looks like UTF-16 without a mark.
std::optional<std::string> utf16_meta(std::string_view page) {
    for (const char* encoding : {"utf-16le", "utf-16be"}) {
        if (!looks_like_utf16(page, encoding == std::string_view("utf-16be"))) continue;
        const std::string_view start = page.substr(0, std::min(page.size(), 2 * kPrescanBytes));
        const std::optional<std::string> found = declared_in_meta(codec::decode(start, encoding));
        if (found && found->starts_with("utf-16")) return std::string(encoding);
    }
    return std::nullopt;
}

// Whether the lead bytes of kana in Shift_JIS (0x82, 0x83) and EUC-JP (0xA4, 0xA5) make a
// twentieth of the non-ASCII bytes or more: a tenth and more in Japanese text, about one in
// a hundred in GBK, where they are trail bytes.
bool kana_bytes_common(std::string_view page) {
    std::size_t high = 0;
    std::size_t kana = 0;
    for (const char c : page.substr(0, std::min(page.size(), kDetectorBytes))) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) continue;
        ++high;
        if (b == 0x82 || b == 0x83 || b == 0xA4 || b == 0xA5) ++kana;
    }
    return kana > 0 && kana * 20 >= high;
}

// Character counts of a text in UTF-8, by kind.
struct Census {
    std::size_t non_ascii = 0;
    std::size_t replaced = 0;        // U+FFFD
    std::size_t private_use = 0;     // U+E000 to U+F8FF
    std::size_t kana = 0;            // U+3041 to U+30FF
    std::size_t ideographs = 0;      // U+3400 to U+9FFF
    std::size_t ideograph_runs = 0;  // ideographs next to another
};

Census census_of(std::string_view text) {
    Census c;
    bool after_ideograph = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            ++at;
            after_ideograph = false;
            continue;
        }
        const std::size_t width = codec::character_width(text, at);
        char32_t cp = 0;
        if (width == 3) {
            cp = static_cast<char32_t>(((lead & 0x0F) << 12) |
                                       ((static_cast<unsigned char>(text[at + 1]) & 0x3F) << 6) |
                                       (static_cast<unsigned char>(text[at + 2]) & 0x3F));
        }
        at += width;
        ++c.non_ascii;
        const bool ideograph = cp >= 0x3400 && cp <= 0x9FFF;
        if (cp == 0xFFFD) ++c.replaced;
        if (cp >= 0xE000 && cp <= 0xF8FF) ++c.private_use;
        if (cp >= 0x3041 && cp <= 0x30FF) ++c.kana;
        if (ideograph) ++c.ideographs;
        if (ideograph && after_ideograph) ++c.ideograph_runs;
        after_ideograph = ideograph;
    }
    return c;
}

}  // namespace

std::optional<std::string> charset_of_meta(std::string_view page) {
    std::optional<std::string> found = declared_in_meta(page);
    // A page that could say this in ASCII is not UTF-16.
    if (found && found->starts_with("utf-16")) found = "utf-8";
    if (found == "x-user-defined") found = "windows-1252";
    return found;
}

std::string detect_encoding(std::string_view page, std::string_view content_type) {
    if (auto mark = encoding_of_mark(page)) return *mark;
    // Each check builds a converter's tables: once per encoding.
    std::map<std::string, bool> checked;
    const auto clean = [&page, &checked](const std::string& encoding) {
        auto found = checked.find(encoding);
        if (found == checked.end())
            found = checked.emplace(encoding, codec::Checker(encoding).valid(page)).first;
        return found->second;
    };
    std::map<std::string, Census> censuses;
    const auto census = [&page, &censuses](const std::string& encoding) -> const Census& {
        auto found = censuses.find(encoding);
        if (found == censuses.end())
            found = censuses.emplace(encoding, census_of(codec::decode(page, encoding))).first;
        return found->second;
    };
    // ICU's GB18030 decodes what no GBK text holds into private-use characters.
    const auto clean_gb18030 = [&] {
        return clean("gb18030") && census("gb18030").private_use == 0;
    };
    // Private-use characters stay out of this count: a GBK page that lost one byte reads
    // them until the pairs line up again, and Big5 reads that stretch as wrong characters.
    const auto lost = [&census](const std::string& encoding) { return census(encoding).replaced; };
    // Chinese text is mostly ideographs next to each other; Latin-1 text read as GB18030
    // has its accented letters one by one between ASCII.
    const auto reads_as_chinese = [&] {
        for (const char* encoding : {"gb18030", "big5"}) {
            if (encoding == std::string_view("gb18030") ? !clean_gb18030() : !clean(encoding))
                continue;
            const Census& c = census(encoding);
            if (c.ideograph_runs >= 2 && c.ideograph_runs * 2 >= c.non_ascii) return true;
        }
        return false;
    };
    // Japanese text is a fifth kana or more; Chinese text read as Japanese has next to none.
    const auto japanese = [&]() -> std::optional<std::string> {
        if (!kana_bytes_common(page)) return std::nullopt;
        for (const char* encoding : {"shift_jis", "euc-jp"}) {
            const Census& c = census(encoding);
            if (c.replaced == 0 && c.kana >= 2 && c.kana * 5 >= c.non_ascii && clean(encoding))
                return std::string(encoding);
        }
        return std::nullopt;
    };

    // The header first, then the page's own declaration.
    std::vector<std::string> declared;
    const std::optional<std::string> header = charset_of_content_type(content_type);
    for (auto found : {header, charset_of_meta(page), utf16_meta(page)}) {
        if (!found || !codec::known(*found)) continue;
        if (std::find(declared.begin(), declared.end(), *found) != declared.end()) continue;
        // A server's UTF-16 for a page in an ASCII-based encoding is a mistake.
        if (found->starts_with("utf-16") && !reads_as_utf16(page, *found)) continue;
        declared.push_back(*found);
    }
    // A server's default Latin-1 against the page's own multi-byte declaration: the page's.
    if (std::any_of(declared.begin(), declared.end(),
                    [](const std::string& e) { return !single_byte(e); }))
        std::erase_if(declared, [](const std::string& e) { return single_byte(e); });
    for (const std::string& encoding : declared) {
        if (encoding.starts_with("utf-16")) return encoding;  // checked above
        // Nor does a server's default Latin-1 stand against bytes that read as Chinese.
        if (single_byte(encoding) && encoding == header && reads_as_chinese()) continue;
        if (clean(encoding)) return encoding;
    }
    // Declared UTF-8 and broken by a few stray bytes (a row pasted in another encoding):
    // still UTF-8, the stray bytes replaced, when well-formed characters outnumber the
    // broken ones two to one. A GBK page has a few accidental UTF-8 sequences at most.
    if (std::find(declared.begin(), declared.end(), "utf-8") != declared.end()) {
        const Census& c = census("utf-8");
        if (c.replaced * 3 <= c.non_ascii) return "utf-8";
    }
    if (clean("utf-8")) return "utf-8";
    if (auto found = japanese()) return *found;
    if (clean_gb18030()) {
        // GB18030 reads every pair that Big5 reads: Big5 text with a stray pair or two
        // is still Big5, which the detector tells.
        if (lost("big5") <= std::max<std::size_t>(2, page.size() / 2000))
            return gb18030_or_big5(page);
        return "gb18030";
    }
    if (clean("big5")) return "big5";
    // Clean but for private-use characters, against Big5 broken by a stray pair or two
    // (Big5 text with a pair of another encoding): the detector again.
    if (clean("gb18030") && lost("big5") <= std::max<std::size_t>(2, page.size() / 2000))
        return gb18030_or_big5(page);
    // Nothing decodes cleanly: the multi-byte encoding that loses the fewest characters,
    // a declared one first on a tie. A single-byte encoding loses nothing and reads
    // Chinese as nonsense, so it is taken only when clean.
    std::vector<std::string> candidates;
    for (const std::string& encoding : declared) {
        if (!single_byte(encoding)) candidates.push_back(encoding);
    }
    for (const char* encoding : {"gb18030", "big5", "utf-8", "shift_jis", "euc-jp"}) {
        if (std::find(candidates.begin(), candidates.end(), encoding) == candidates.end())
            candidates.emplace_back(encoding);
    }
    std::string best;
    std::size_t fewest = 0;
    for (const std::string& encoding : candidates) {
        const std::size_t count = lost(encoding);
        if (best.empty() || count < fewest) {
            best = encoding;
            fewest = count;
        }
    }
    return best;
}

}  // namespace paperlark
