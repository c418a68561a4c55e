#include "base/codec.h"

#include "base/encoding_labels.h"
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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
        if (c != '-' && c != '_') folded += ascii_lower(c);
    }
    return folded == "unicode" || folded == "utf16";
}

// A label names the converter that reads it and the one that writes it (they differ for GBK).
enum class Direction { Decode, Encode };

Converter open_converter(std::string_view name, Direction direction) {
    // An empty name would open ICU's default converter, a NUL would cut the name.
    if (name.empty() || name.find('\0') != std::string_view::npos) return nullptr;
    const std::string icu_name =
        direction == Direction::Decode ? decoder_name(name) : encoder_name(name);
    UErrorCode err = U_ZERO_ERROR;
    Converter cnv(ucnv_open(icu_name.c_str(), &err));
    if (U_FAILURE(err)) return nullptr;
    return cnv;
}

Converter open_or_throw(std::string_view name, Direction direction = Direction::Decode) {
    Converter cnv = open_converter(name, direction);
    if (!cnv) throw UnknownEncoding(std::string(name));
    return cnv;
}

std::string lower_name(UConverter* cnv) {
    UErrorCode err = U_ZERO_ERROR;
    return ascii_lower(ucnv_getName(cnv, &err));
}

bool is_gb18030(UConverter* cnv) {
    return lower_name(cnv).find("gb18030") != std::string::npos;
}

// ICU's GBK and Big5 tables decode stray bytes into private-use characters (and
// GBK's lone 0x80 into the euro sign) where a strict decoder reports them invalid.
bool private_use_is_invalid(UConverter* cnv) {
    const std::string canonical = lower_name(cnv);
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

// Replaces `out` with the units as UTF-8; unpaired surrogates become U+FFFD.
void utf16_to_utf8(const UChar* units, std::size_t count, std::string& out) {
    out.resize(count * 3);  // a unit never needs more than three bytes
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

// Substitutes U+FFFD where ICU's own callback would substitute, and notes that it had
// to. (ICU's would write U+001A in many encodings, which may also be a real character.)
void flag_and_substitute(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                         UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    *static_cast<bool*>(const_cast<void*>(context)) = true;
    *err = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// What a conversion needs besides the converter, kept between conversions.
struct Buffers {
    std::vector<UChar> units;
    std::vector<int32_t> offsets;
};

// Replaces `out` with the bytes decoded; `had_invalid` is set when there were invalid
// sequences.
void decode_with(UConverter* cnv, std::string_view bytes, bool& had_invalid, Buffers& buffers,
                 std::string& out) {
    // Most pages are well-formed UTF-8 already; only broken ones need the converter.
    if (ucnv_getType(cnv) == UCNV_UTF8 && valid_utf8(bytes)) {
        out.assign(bytes);
        return;
    }
    // Only these need to know which bytes a character came from.
    const bool strict_pua = private_use_is_invalid(cnv);
    std::vector<UChar>& units = buffers.units;
    std::vector<int32_t>& offsets = buffers.offsets;
    if (units.size() < bytes.size() * 2 + 16) units.resize(bytes.size() * 2 + 16);
    if (strict_pua && offsets.size() < units.size()) offsets.resize(units.size());
    ucnv_resetToUnicode(cnv);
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
                       strict_pua ? offsets.data() + produced : nullptr, true, &err);
        produced = static_cast<std::size_t>(target - units.data());
        if (strict_pua) {
            // Offsets are relative to this call's start; make them absolute.
            for (UChar* t = target_start; t < target; ++t) {
                int32_t& off = offsets[static_cast<std::size_t>(t - units.data())];
                if (off >= 0) off += static_cast<int32_t>(chunk_start - bytes.data());
            }
        }
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        units.resize(units.size() * 2);
        if (strict_pua) offsets.resize(units.size());
    }

    for (std::size_t i = 0; strict_pua && i < produced; ++i) {
        UChar& c = units[i];
        const int32_t off = offsets[i];
        const auto byte =
            off >= 0 ? static_cast<unsigned char>(bytes[static_cast<std::size_t>(off)]) : 0;
        if (is_private_use(c) || (c == 0x20AC && byte == 0x80)) {
            c = 0xFFFD;
            had_invalid = true;
        }
    }
    utf16_to_utf8(units.data(), produced, out);
}

// UTF-16 text without its byte-order mark, and whether it is big-endian: little-endian
// unless the mark says otherwise.
bool strip_utf16_mark(std::string_view& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        bytes.remove_prefix(2);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        bytes.remove_prefix(2);
        return true;
    }
    return false;
}

std::string decode_known(std::string_view bytes, std::string_view encoding, bool& had_invalid) {
    Buffers buffers;
    std::string out;
    if (is_unicode_name(encoding)) {
        const bool big_endian = strip_utf16_mark(bytes);
        decode_with(open_or_throw(big_endian ? "UTF-16BE" : "UTF-16LE").get(), bytes, had_invalid,
                    buffers, out);
    } else {
        decode_with(open_or_throw(encoding).get(), bytes, had_invalid, buffers, out);
    }
    return out;
}

// Where decoding is strict about private-use characters and a lone 0x80, writing must
// not produce them either, or the files written could not be read back: such
// characters, and a substitution character that would not read back, become "?".
// Returns how many characters it replaced.
std::size_t keep_readable(UConverter* cnv, std::string_view encoding, std::vector<UChar>& units) {
    UErrorCode err = U_ZERO_ERROR;
    const UChar euro = 0x20AC;
    char bytes[8];
    const int32_t length = ucnv_fromUChars(cnv, bytes, sizeof bytes, &euro, 1, &err);
    const bool euro_is_stray = U_SUCCESS(err) && length == 1 && bytes[0] == '\x80';
    ucnv_reset(cnv);
    std::size_t replaced = 0;
    for (UChar& u : units) {
        if (is_private_use(u) || (euro_is_stray && u == 0x20AC)) {
            u = 0xFFFD;
            ++replaced;
        }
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
    return replaced;
}

}  // namespace

bool is_unicode(std::string_view name) {
    return is_unicode_name(name);
}

bool known(std::string_view name) {
    return is_unicode_name(name) || open_converter(name, Direction::Decode) != nullptr;
}

std::string decode(std::string_view bytes, std::string_view encoding, bool* had_invalid) {
    bool invalid = false;
    std::string text = decode_known(bytes, encoding, invalid);
    if (had_invalid) *had_invalid = invalid;
    return text;
}

namespace {

// Counts the characters that the encoding cannot hold and substitutes them as ICU would.
// Default-ignorable characters (zero-width spaces, joiners) are left out unseen, as ICU
// leaves them out, and a U+FFFD stood for something lost before: neither is counted.
void count_and_substitute(const void* context, UConverterFromUnicodeArgs* args, const UChar* units,
                          int32_t length, UChar32 cp, UConverterCallbackReason reason,
                          UErrorCode* err) {
    if (reason <= UCNV_IRREGULAR && cp != 0xFFFD &&
        !u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        ++*static_cast<std::size_t*>(const_cast<void*>(context));
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, cp, reason, err);
}

// The units without the default-ignorable characters.
void drop_ignorable(std::vector<UChar>& units) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < units.size();) {
        UChar32 c = units[i];
        std::size_t width = 1;
        if (U16_IS_LEAD(units[i]) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
            c = U16_GET_SUPPLEMENTARY(units[i], units[i + 1]);
            width = 2;
        }
        if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
            for (std::size_t k = 0; k < width; ++k) units[out++] = units[i + k];
        }
        i += width;
    }
    units.resize(out);
}

}  // namespace

std::string encode(std::string_view utf8, std::string_view encoding, bool continuation,
                   std::size_t* replaced) {
    if (replaced) *replaced = 0;
    const bool unicode = is_unicode_name(encoding);
    Converter cnv = open_or_throw(unicode ? "UTF-16LE" : encoding, Direction::Encode);
    // UTF-8 holds every character: well-formed text goes out as it is.
    if (ucnv_getType(cnv.get()) == UCNV_UTF8 && valid_utf8(utf8)) return std::string(utf8);
    std::vector<UChar> units = utf8_to_utf16(utf8);
    const bool gbk = whatwg_encoding(encoding) == "gbk";

    // Probe once whether a no-break space survives; if not, write a plain space.
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    char probe[16];
    const UChar nbsp = 0x00A0;
    err = U_ZERO_ERROR;
    ucnv_fromUChars(cnv.get(), probe, sizeof probe, &nbsp, 1, &err);
    if (U_FAILURE(err)) std::replace(units.begin(), units.end(), UChar{0x00A0}, UChar{0x20});
    ucnv_reset(cnv.get());
    if (gbk) {
        // GBK is read with the GB18030 decoder, so what GBK lacks (or writes as bytes that
        // GB18030 reads otherwise: the euro sign, some private-use characters) is written
        // as GB18030 writes it; everything else comes out as GBK writes it, which leaves
        // default-ignorable characters out.
        drop_ignorable(units);
        cnv = open_or_throw("gb18030", Direction::Encode);
    }
    std::size_t substituted = 0;
    if (private_use_is_invalid(cnv.get())) substituted = keep_readable(cnv.get(), encoding, units);
    // ICU's substitute for single-byte encodings is the control character 0x1A, which
    // shows as nothing in most editors.
    char subst[8];
    int8_t subst_length = sizeof subst;
    err = U_ZERO_ERROR;
    ucnv_getSubstChars(cnv.get(), subst, &subst_length, &err);
    if (U_SUCCESS(err) && subst_length == 1 && subst[0] == '\x1A') {
        err = U_ZERO_ERROR;
        ucnv_setSubstChars(cnv.get(), "?", 1, &err);
    }
    err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv.get(), count_and_substitute, &substituted, nullptr, nullptr, &err);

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
    if (replaced) *replaced = substituted;
    return out;
}

namespace {

// What these bytes decode to when they are one complete character that decode() would
// accept: its units, or nothing when they are invalid or need more bytes.
enum class Probe { Valid, Invalid, Truncated };
Probe probe(UConverter* cnv, const char* bytes, std::size_t count, bool strict_private_use,
            std::u16string& units) {
    ucnv_resetToUnicode(cnv);
    UChar buffer[8];
    UChar* target = buffer;
    const char* source = bytes;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &target, buffer + 8, &source, bytes + count, nullptr, true, &err);
    units.assign(buffer, target);
    if (err == U_TRUNCATED_CHAR_FOUND) return Probe::Truncated;
    if (U_FAILURE(err) || target == buffer) return Probe::Invalid;
    const UChar c = buffer[0];
    if (strict_private_use &&
        (is_private_use(c) || (c == 0x20AC && static_cast<unsigned char>(bytes[0]) == 0x80))) {
        return Probe::Invalid;
    }
    return Probe::Valid;
}

}  // namespace

// Every byte and byte pair of a stateless encoding of one or two bytes a character,
// decoded once through the converter, so that checking and decoding take a lookup a
// byte instead of a conversion. An entry holds a character's UTF-8 in its low three
// bytes and its kind in the high byte.
class ByteTable {
  public:
    ByteTable(UConverter* cnv, bool strict_private_use) : m_pairs(256 * 256, 0) {
        std::u16string units;
        bool identity = true;
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const Probe p = probe(cnv, &byte, 1, strict_private_use, units);
            m_singles[static_cast<std::size_t>(b)] =
                p == Probe::Truncated ? std::uint32_t{kLonger} << 24 : entry(p, units);
            if (b < 0x80) identity = identity && units == std::u16string(1, char16_t(b));
        }
        m_ascii_identity = identity;
        for (int lead = 0; lead < 256; ++lead) {
            if (kind(m_singles[static_cast<std::size_t>(lead)]) != kLonger) continue;
            for (int trail = 0; trail < 256; ++trail) {
                const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                const Probe p = probe(cnv, pair, 2, strict_private_use, units);
                m_pairs[static_cast<std::size_t>(lead * 256 + trail)] =
                    p == Probe::Truncated ? std::uint32_t{kFour} << 24 : entry(p, units);
            }
        }
    }

    // Whether decode() would find no invalid sequence; nothing when only the converter
    // can tell (a four-byte sequence of GB18030).
    std::optional<bool> valid(std::string_view bytes) const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = p + bytes.size();
        while (p < end) {
            const unsigned k = kind(m_singles[*p]);
            if (k == kLonger) {
                if (end - p < 2) return false;
                const unsigned pair = kind(m_pairs[pair_index(p)]);
                if (pair == kFour) return std::nullopt;
                if (!is_valid(pair)) return false;
                p += 2;
            } else if (is_valid(k)) {
                ++p;
            } else {
                return false;
            }
        }
        return true;
    }

    // Replaces `out` with the text when every character is valid and in the table;
    // otherwise returns false, and only the converter can tell what the text is.
    bool decode(std::string_view bytes, std::string& out) const {
        out.resize(bytes.size() * 3 + 4);  // three bytes of UTF-8 a byte at most, and slack
        auto* to = reinterpret_cast<unsigned char*>(out.data());
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = p + bytes.size();
        while (p < end) {
            if (m_ascii_identity && *p < 0x80) {  // runs of ASCII eight bytes at a time
                std::uint64_t word;
                while (end - p >= 8 &&
                       (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
                    std::memcpy(to, &word, 8);
                    p += 8;
                    to += 8;
                }
                while (p < end && *p < 0x80) *to++ = *p++;
                continue;
            }
            std::uint32_t e = m_singles[*p];
            if (kind(e) == kLonger) {
                if (end - p < 2) return false;
                e = m_pairs[pair_index(p)];
                p += 2;
            } else {
                ++p;
            }
            const unsigned length = kind(e);
            if (length == 0 || length > 3) return false;
            std::memcpy(to, &e, 4);  // little-endian: the UTF-8 bytes first
            to += length;
        }
        out.resize(static_cast<std::size_t>(to - reinterpret_cast<unsigned char*>(out.data())));
        return true;
    }

  private:
    // Kinds besides a UTF-8 length of 1 to 3: invalid, valid but more than the table
    // holds (a character beyond U+FFFF, or several), the first of two bytes, and the
    // first two of four.
    static constexpr unsigned kInvalid = 0, kOther = 4, kLonger = 5, kFour = 6;

    static unsigned kind(std::uint32_t e) { return e >> 24; }
    static bool is_valid(unsigned k) { return k != kInvalid && k != kLonger && k != kFour; }
    static std::size_t pair_index(const unsigned char* p) {
        return static_cast<std::size_t>(p[0] * 256 + p[1]);
    }

    static std::uint32_t entry(Probe p, const std::u16string& units) {
        if (p != Probe::Valid) return kInvalid;
        if (units.size() != 1 || (units[0] >= 0xD800 && units[0] <= 0xDFFF))
            return std::uint32_t{kOther} << 24;
        unsigned char utf8[4];
        const auto length = static_cast<unsigned>(
            put_utf8(reinterpret_cast<char*>(utf8), units[0]) - reinterpret_cast<char*>(utf8));
        std::uint32_t e = std::uint32_t{length} << 24;
        for (unsigned i = 0; i < length; ++i) e |= std::uint32_t{utf8[i]} << (8 * i);
        return e;
    }

    std::array<std::uint32_t, 256> m_singles{};
    std::vector<std::uint32_t> m_pairs;  // lead * 256 + trail, for leads
    bool m_ascii_identity = false;
};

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
    // Stateless two-byte tables only: a character's validity then depends on its bytes
    // alone. GB18030's one- and two-byte part is such a table; its four-byte sequences go
    // through the converter.
    if (m_line_ends_are_bytes && !m_utf8 &&
        (ucnv_getMaxCharSize(m_converter) <= 2 || is_gb18030(m_converter)) &&
        ucnv_getType(m_converter) != UCNV_DBCS) {
        m_table = std::make_unique<ByteTable>(m_converter, m_strict_private_use);
    }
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
    if (m_table) {
        if (const std::optional<bool> valid = m_table->valid(bytes)) return *valid;
    }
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

struct Decoder::State {
    explicit State(std::string_view encoding) : unicode(is_unicode_name(encoding)) {
        if (unicode) {
            converter = open_or_throw("UTF-16LE");
            big_endian = open_or_throw("UTF-16BE");
        } else {
            checker = std::make_unique<Checker>(encoding);
            converter = open_or_throw(encoding);
        }
    }

    bool unicode;
    std::unique_ptr<Checker> checker;  // holds the table, if the encoding has one
    Converter converter;
    Converter big_endian;
    Buffers buffers;
};

Decoder::Decoder(std::string_view encoding) : m(std::make_unique<State>(encoding)) {}

Decoder::~Decoder() = default;

bool Decoder::decode(std::string_view bytes, std::string& out) {
    UConverter* cnv = m->converter.get();
    if (m->unicode) {
        if (strip_utf16_mark(bytes)) cnv = m->big_endian.get();
    } else if (m->checker->m_table && m->checker->m_table->decode(bytes, out)) {
        return true;
    }
    bool invalid = false;
    decode_with(cnv, bytes, invalid, m->buffers, out);
    return !invalid;
}

std::size_t count_code_points(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

namespace {

// The character at `at`, negative when invalid; `at` moves past it.
UChar32 next_character(std::string_view utf8, std::size_t& at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    // A character is at most 4 bytes: the length stays within int32_t.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size() - at, 4));
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes + at, i, length, c);
    at += static_cast<std::size_t>(i);
    return c;
}

}  // namespace

std::size_t character_width(std::string_view utf8, std::size_t at) {
    const std::size_t start = at;
    return next_character(utf8, at) < 0 ? 1 : at - start;
}

bool word_character(std::string_view utf8, std::size_t at) {
    const UChar32 c = next_character(utf8, at);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ID_CONTINUE);
}

}  // namespace paperlark::codec
