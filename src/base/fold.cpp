/*
 * Folds text to a bare form for comparison, by two routes. mapped decodes each character, passes
 * it to fold_one and notes which source bytes it came from; text copies or shifts the common byte
 * patterns directly and leaves the rest to fold_one. Both should yield the same text, so a change
 * to fold_one may need the same change in the shortcuts of text. Malformed UTF-8 becomes U+FFFD in
 * both.
 */
#include "base/fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace paperlark::fold {

namespace {

bool invisible(UChar32 c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF ||
           c == 0x00AD || c == 0x034F || c == 0x180E;
}

bool blank(UChar32 c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
           c == 0x00A0 || c == 0x3000 || u_isUWhiteSpace(c);
}

// Appends a code point as UTF-8. A negative value turns into a huge unsigned one and, like
// anything past U+10FFFF, adds nothing.
void put(std::string& out, UChar32 c) {
    const auto cp = static_cast<std::uint32_t>(c);
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+4E2D, for example, gives E4 B8 AD.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends the folded form of one character.
void fold_one(UChar32 c, std::string& out) {
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (!blank(c)) out += static_cast<char>(c);
        return;
    }
    // Most of a Chinese book: ideographs, which neither normalise nor fold.
    if (c >= 0x4E00 && c <= 0x9FFF) {
        put(out, c);
        return;
    }
    if (invisible(c) || blank(c)) return;
    // Full-width ASCII as NFKC gives it.
    if (c >= 0xFF01 && c <= 0xFF5E) {
        // Recurses once at most, as the result is ASCII: U+FF21 becomes 0x41, which the first
        // branch lowers to 'a'.
        fold_one(c - 0xFF01 + 0x21, out);
        return;
    }
    UErrorCode err = U_ZERO_ERROR;
    // Fetched on the first call only; ICU owns the instance, so it is never deleted here. Without
    // it, only case is folded.
    static const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCCasefoldInstance(err);
    if (!nfkc) {
        put(out, u_foldCase(c, U_FOLD_CASE_DEFAULT));
        return;
    }
    icu::UnicodeString normal;
    err = U_ZERO_ERROR;
    nfkc->normalize(icu::UnicodeString(c), normal, err);
    if (U_FAILURE(err)) return;
    for (int32_t i = 0; i < normal.length();) {
        // The string is UTF-16, so a character beyond U+FFFF takes two units. The tests are
        // repeated because normalising can bring in blanks: U+00A8 becomes a space and U+0308.
        const UChar32 d = normal.char32At(i);
        i += U16_LENGTH(d);
        if (!invisible(d) && !blank(d)) put(out, d);
    }
}

template <typename OnChar>
void each_char(std::string_view utf8, OnChar on_char) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past the character, or past the malformed bytes, in which case c is negative.
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        on_char(c, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i));
    }
}

}  // namespace

Folded mapped(std::string_view utf8) {
    Folded folded;
    folded.text.reserve(utf8.size());
    each_char(utf8, [&](UChar32 c, std::uint32_t begin, std::uint32_t end) {
        fold_one(c, folded.text);
        // resize fills only the entries just added, so each new byte gets this character's range
        // and a dropped character adds none. U+2163 at the start gives "iv" with begin {0, 0} and
        // end {3, 3}.
        folded.begin.resize(folded.text.size(), begin);
        folded.end.resize(folded.text.size(), end);
    });
    return folded;
}

std::string text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    // Byte runs for what most of a book is made of; everything else one character at a
    // time through fold_one.
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            if (b >= 'A' && b <= 'Z') {
                out += static_cast<char>(b - 'A' + 'a');
            } else if (b != ' ' && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v') {
                out += static_cast<char>(b);
            }
            ++p;
            continue;
        }
        // A complete three-byte sequence; a truncated or broken one goes on to U8_NEXT.
        if ((b & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            // U+4000 to U+9FFF: ideographs, which neither normalise nor fold.
            if (b >= 0xE4 && b <= 0xE9) {
                out.append(reinterpret_cast<const char*>(p), 3);
                p += 3;
                continue;
            }
            // Full-width ASCII, as NFKC gives it.
            const unsigned code = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            // EF BD 82 is U+FF42 and gives 0x62, 'b'. The range starts at '!', so no blank can
            // come out.
            if (code >= 0xFF01 && code <= 0xFF5E) {
                const auto c = static_cast<char>(code - 0xFF01 + 0x21);
                out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                p += 3;
                continue;
            }
            // CJK punctuation that NFKC keeps: all of U+3001 to U+3035 but the blank.
            if (code >= 0x3001 && code <= 0x3035) {
                out.append(reinterpret_cast<const char*>(p), 3);
                p += 3;
                continue;
            }
        }
        int32_t i = 0;
        UChar32 c;
        // Four bytes hold the longest UTF-8 character, and the cap keeps the length within int32_t
        // however long the text is.
        U8_NEXT(p, i, static_cast<int32_t>(std::min<std::ptrdiff_t>(end - p, 4)), c);
        if (c < 0) c = 0xFFFD;
        fold_one(c, out);
        p += i;
    }
    return out;
}

}  // namespace paperlark::fold
