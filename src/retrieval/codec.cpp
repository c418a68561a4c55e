#include "retrieval/codec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace paperlark::codec {

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// "Unicode" as desktop editors use it: UTF-16 with a byte-order mark.
bool is_unicode_name(std::string_view name) {
    std::string folded;
    for (char c : name) {
        if (c != '-' && c != '_')
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded == "unicode" || folded == "utf16";
}

Converter open_converter(std::string_view name) {
    // An empty name would open ICU's default converter, a NUL would cut the name.
    if (name.empty() || name.find('\0') != std::string_view::npos) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    Converter cnv(ucnv_open(std::string(name).c_str(), &err));
    if (U_FAILURE(err)) return nullptr;
    return cnv;
}

Converter open_or_throw(std::string_view name) {
    Converter cnv = open_converter(name);
    if (!cnv) throw UnknownEncoding(std::string(name));
    return cnv;
}

// ICU's GBK and Big5 tables decode stray bytes into private-use characters (and
// GBK's lone 0x80 into the euro sign) where a strict decoder reports them invalid.
bool private_use_is_invalid(UConverter* cnv) {
    UErrorCode err = U_ZERO_ERROR;
    std::string canonical = ucnv_getName(cnv, &err);
    std::transform(canonical.begin(), canonical.end(), canonical.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (canonical.find("gb18030") != std::string::npos) return false;
    if (canonical.find("utf") != std::string::npos) return false;
    return ucnv_getMaxCharSize(cnv) > 1;
}

bool is_private_use(UChar c) {
    return c >= 0xE000 && c <= 0xF8FF;
}

// Writes one code point as UTF-8 at `out`, returning the position after it.
char* put_utf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string utf16_to_utf8(const UChar* units, std::size_t count) {
    std::string out(count * 3, '\0');  // a unit never needs more than three bytes
    char* end = out.data();
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        end = put_utf8(end, c);
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

std::vector<UChar> utf8_to_utf16(std::string_view utf8) {
    std::vector<UChar> units(utf8.size() + 1);
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
    units.resize(static_cast<std::size_t>(length));
    return units;
}

// Well-formed UTF-8 as the Unicode standard defines it (no overlongs, surrogates or
// code points above U+10FFFF).
bool valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Runs of ASCII eight bytes at a time.
        if (*p < 0x80) {
            std::uint64_t word;
            while (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0))
                p += 8;
            while (p < end && *p < 0x80) ++p;
            continue;
        }
        // Most of a Chinese text: three bytes outside the surrogates.
        if (*p >= 0xE1 && *p <= 0xEC && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
            (p[2] & 0xC0) == 0x80) {
            p += 3;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;
        if (*p >= 0xC2 && *p <= 0xDF) {
            extra = 1;
        } else if (*p >= 0xE0 && *p <= 0xEF) {
            extra = 2;
            if (*p == 0xE0) lo = 0xA0;
            if (*p == 0xED) hi = 0x9F;
        } else if (*p >= 0xF0 && *p <= 0xF4) {
            extra = 3;
            if (*p == 0xF0) lo = 0x90;
            if (*p == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (end - p <= extra) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i <= extra; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += extra + 1;
    }
    return true;
}

// Substitutes like ICU's own callback, and notes that it had to.
void flag_and_substitute(const void* context, UConverterToUnicodeArgs* args, const char* code_units,
                         int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason <= UCNV_IRREGULAR) *static_cast<bool*>(const_cast<void*>(context)) = true;
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, code_units, length, reason, err);
}

std::string decode_with(UConverter* cnv, std::string_view bytes, bool& had_invalid) {
    // Most pages are well-formed UTF-8 already; only broken ones need the converter.
    if (ucnv_getType(cnv) == UCNV_UTF8 && valid_utf8(bytes)) return std::string(bytes);
    const bool strict_pua = private_use_is_invalid(cnv);
    // Where a character may be one byte, a converter's own substitute is the byte 0x1A;
    // in UTF-16 a real U+001A is two bytes, the first of them 0x00.
    const bool substitutes_1a = ucnv_getMinCharSize(cnv) == 1;
    std::vector<UChar> units(bytes.size() * 2 + 16);
    std::vector<int32_t> offsets(units.size());
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv, flag_and_substitute, &had_invalid, nullptr, nullptr, &err);

    const char* source = bytes.data();
    const char* source_end = bytes.data() + bytes.size();
    std::size_t produced = 0;
    for (;;) {
        UChar* target = units.data() + produced;
        UChar* target_start = target;
        err = U_ZERO_ERROR;
        const char* chunk_start = source;
        ucnv_toUnicode(cnv, &target, units.data() + units.size(), &source, source_end,
                       offsets.data() + produced, true, &err);
        // Offsets are relative to this call's start; make them absolute.
        for (UChar* t = target_start; t < target; ++t) {
            int32_t& off = offsets[static_cast<std::size_t>(t - units.data())];
            if (off >= 0) off += static_cast<int32_t>(chunk_start - bytes.data());
        }
        produced = static_cast<std::size_t>(target - units.data());
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        units.resize(units.size() * 2);
        offsets.resize(units.size());
    }

    for (std::size_t i = 0; i < produced; ++i) {
        UChar& c = units[i];
        const int32_t off = offsets[i];
        const auto byte =
            off >= 0 ? static_cast<unsigned char>(bytes[static_cast<std::size_t>(off)]) : 0;
        if (substitutes_1a && c == 0x1A && off >= 0 && byte != 0x1A) c = 0xFFFD;
        if (strict_pua && (is_private_use(c) || (c == 0x20AC && byte == 0x80))) {
            c = 0xFFFD;
            had_invalid = true;
        }
    }
    return utf16_to_utf8(units.data(), produced);
}

std::string decode_known(std::string_view bytes, std::string_view encoding, bool& had_invalid) {
    if (is_unicode_name(encoding)) {
        const char* name = "UTF-16LE";
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE) {
            bytes.remove_prefix(2);
        } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                   static_cast<unsigned char>(bytes[1]) == 0xFF) {
            bytes.remove_prefix(2);
            name = "UTF-16BE";
        }
        return decode_with(open_or_throw(name).get(), bytes, had_invalid);
    }
    return decode_with(open_or_throw(encoding).get(), bytes, had_invalid);
}

// Where decoding is strict about private-use characters and a lone 0x80, writing must
// not produce them either, or the files written could not be read back: such
// characters, and a substitution character that would not read back, become "?".
void keep_readable(UConverter* cnv, std::string_view encoding, std::vector<UChar>& units) {
    UErrorCode err = U_ZERO_ERROR;
    const UChar euro = 0x20AC;
    char bytes[8];
    const int32_t length = ucnv_fromUChars(cnv, bytes, sizeof bytes, &euro, 1, &err);
    const bool euro_is_stray = U_SUCCESS(err) && length == 1 && bytes[0] == '\x80';
    ucnv_reset(cnv);
    for (UChar& u : units) {
        if (is_private_use(u) || (euro_is_stray && u == 0x20AC)) u = 0xFFFD;
    }
    int8_t subst_length = sizeof bytes;
    err = U_ZERO_ERROR;
    ucnv_getSubstChars(cnv, bytes, &subst_length, &err);
    bool invalid = false;
    if (U_SUCCESS(err)) {
        decode(std::string_view(bytes, static_cast<std::size_t>(subst_length)), encoding, &invalid);
    }
    if (U_FAILURE(err) || invalid) {
        err = U_ZERO_ERROR;
        ucnv_setSubstChars(cnv, "?", 1, &err);
    }
}

}  // namespace

bool known(std::string_view name) {
    return is_unicode_name(name) || open_converter(name) != nullptr;
}

std::string decode(std::string_view bytes, std::string_view encoding, bool* had_invalid) {
    bool invalid = false;
    std::string text = decode_known(bytes, encoding, invalid);
    if (had_invalid) *had_invalid = invalid;
    return text;
}

std::string encode(std::string_view utf8, std::string_view encoding, bool continuation) {
    const bool unicode = is_unicode_name(encoding);
    Converter cnv = open_or_throw(unicode ? "UTF-16LE" : encoding);
    // UTF-8 holds every character: well-formed text goes out as it is.
    if (ucnv_getType(cnv.get()) == UCNV_UTF8 && valid_utf8(utf8)) return std::string(utf8);
    std::vector<UChar> units = utf8_to_utf16(utf8);

    // Probe once whether a no-break space survives; if not, write a plain space.
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    char probe[16];
    const UChar nbsp = 0x00A0;
    err = U_ZERO_ERROR;
    ucnv_fromUChars(cnv.get(), probe, sizeof probe, &nbsp, 1, &err);
    if (U_FAILURE(err)) std::replace(units.begin(), units.end(), UChar{0x00A0}, UChar{0x20});
    ucnv_reset(cnv.get());
    if (private_use_is_invalid(cnv.get())) keep_readable(cnv.get(), encoding, units);
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                          &err);

    std::string out = unicode && !continuation ? std::string("\xFF\xFE") : std::string();
    const std::size_t prefix = out.size();
    std::size_t capacity =
        units.size() * static_cast<std::size_t>(ucnv_getMaxCharSize(cnv.get())) + 16;
    out.resize(prefix + capacity);
    err = U_ZERO_ERROR;
    int32_t written =
        ucnv_fromUChars(cnv.get(), out.data() + prefix, static_cast<int32_t>(capacity),
                        units.data(), static_cast<int32_t>(units.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(prefix + static_cast<std::size_t>(written));
        err = U_ZERO_ERROR;
        ucnv_reset(cnv.get());
        written = ucnv_fromUChars(cnv.get(), out.data() + prefix, written, units.data(),
                                  static_cast<int32_t>(units.size()), &err);
    }
    out.resize(prefix + static_cast<std::size_t>(written));
    return out;
}

Checker::Checker(std::string_view encoding) : m_encoding(encoding) {
    if (is_unicode_name(encoding)) return;  // checked through decode(), BOM and all
    m_converter = open_or_throw(encoding).release();
    m_utf8 = ucnv_getType(m_converter) == UCNV_UTF8;
    m_strict_private_use = private_use_is_invalid(m_converter);
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(m_converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);

    // Table-driven and ASCII-based converters only (no EBCDIC, no shift states).
    switch (ucnv_getType(m_converter)) {
        case UCNV_SBCS:
        case UCNV_DBCS:
        case UCNV_MBCS:
        case UCNV_LATIN_1:
        case UCNV_UTF8:
        case UCNV_US_ASCII:
            break;
        default:
            return;
    }
    if (ucnv_getMinCharSize(m_converter) != 1) return;
    bool invalid = false;
    m_line_ends_are_bytes = encode("\r\n", encoding) == "\r\n" &&
                            decode("\r\n", encoding, &invalid) == "\r\n" && !invalid;
    // Stateless two-byte tables only: a character's validity then depends on its bytes alone.
    if (m_line_ends_are_bytes && !m_utf8 && ucnv_getMaxCharSize(m_converter) <= 2 &&
        ucnv_getType(m_converter) != UCNV_DBCS) {
        build_table();
    }
}

namespace {

// Whether these bytes decode to one complete character that decode() would accept.
enum class Probe { Valid, Invalid, Truncated };
Probe probe(UConverter* cnv, const char* bytes, std::size_t count, bool strict_private_use) {
    ucnv_resetToUnicode(cnv);
    UChar units[4];
    UChar* target = units;
    const char* source = bytes;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &target, units + 4, &source, bytes + count, nullptr, true, &err);
    if (err == U_TRUNCATED_CHAR_FOUND) return Probe::Truncated;
    if (U_FAILURE(err) || target == units) return Probe::Invalid;
    const UChar c = units[0];
    if (strict_private_use &&
        (is_private_use(c) || (c == 0x20AC && static_cast<unsigned char>(bytes[0]) == 0x80))) {
        return Probe::Invalid;
    }
    return Probe::Valid;
}

}  // namespace

// Encodings of one or two bytes a character are checked against a table of every
// byte and byte pair, built once through the converter: a lookup a byte instead of a
// conversion.
void Checker::build_table() {
    m_singles.assign(256, Single::Invalid);
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        switch (probe(m_converter, &byte, 1, m_strict_private_use)) {
            case Probe::Valid:
                m_singles[static_cast<std::size_t>(b)] = Single::Valid;
                break;
            case Probe::Truncated:
                m_singles[static_cast<std::size_t>(b)] = Single::Lead;
                break;
            case Probe::Invalid:
                break;
        }
    }
    m_pairs.assign(256 * 256, false);
    for (int lead = 0; lead < 256; ++lead) {
        if (m_singles[static_cast<std::size_t>(lead)] != Single::Lead) continue;
        for (int trail = 0; trail < 256; ++trail) {
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            m_pairs[static_cast<std::size_t>(lead * 256 + trail)] =
                probe(m_converter, pair, 2, m_strict_private_use) == Probe::Valid;
        }
    }
}

bool Checker::valid_by_table(std::string_view bytes) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        switch (m_singles[*p]) {
            case Single::Valid:
                ++p;
                break;
            case Single::Lead:
                if (end - p < 2 || !m_pairs[static_cast<std::size_t>(p[0] * 256 + p[1])])
                    return false;
                p += 2;
                break;
            case Single::Invalid:
                return false;
        }
    }
    return true;
}

Checker::~Checker() {
    if (m_converter) ucnv_close(m_converter);
}

bool Checker::valid(std::string_view bytes) {
    if (!m_converter) {
        bool invalid = false;
        decode(bytes, m_encoding, &invalid);
        return !invalid;
    }
    if (m_utf8 && valid_utf8(bytes)) return true;
    if (!m_pairs.empty()) return valid_by_table(bytes);
    ucnv_resetToUnicode(m_converter);
    if (m_units.size() < 8192) m_units.resize(8192);
    const char* source = bytes.data();
    const char* source_end = bytes.data() + bytes.size();
    bool euro = false;
    for (;;) {
        UChar* target = m_units.data();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(m_converter, &target, m_units.data() + m_units.size(), &source, source_end,
                       nullptr, true, &err);
        if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) return false;
        if (m_strict_private_use) {
            for (const UChar* u = m_units.data(); u < target; ++u) {
                if (is_private_use(*u)) return false;
                euro = euro || *u == 0x20AC;
            }
        }
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
    }
    // Whether a euro sign came from a stray 0x80 needs the offsets that decode keeps.
    if (euro) {
        bool invalid = false;
        decode(bytes, m_encoding, &invalid);
        return !invalid;
    }
    return true;
}

std::size_t count_code_points(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace paperlark::codec
