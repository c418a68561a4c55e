/*
 * Decides whether a response is a block page from three settings: a minimum length, a list of
 * phrases and whether HTTP errors count. Phrases are folded once in the constructor and the text
 * at each check, so full-width and half-width spellings match each other.
 */
#include "retrieval/block_page.h"

#include "base/codec.h"

namespace paperlark {

BlockRules::BlockRules(const Settings& settings)
    : m_min_chars(settings.min_chapter_chars), m_http_error_fails(settings.http_errors_fail) {
    for (const std::string& phrase : settings.block_phrases)
        m_phrases.push_back(fold_width(phrase));
}

bool BlockRules::blocks(std::string_view text, long status) const {
    return too_short(text) || blocks_page(text, status);
}

bool BlockRules::too_short(std::string_view text) const {
    // A minimum of 0 turns the rule off. Code points are counted, not bytes, so a Chinese
    // character counts as one.
    return m_min_chars > 0 && codec::count_code_points(text) < m_min_chars;
}

bool BlockRules::blocks_page(std::string_view text, long status) const {
    if (m_http_error_fails && status >= 400) return true;
    if (m_phrases.empty()) return false;
    const std::string folded = fold_width(text);
    for (const std::string& phrase : m_phrases) {
        if (folded.find(phrase) != std::string::npos) return true;
    }
    return false;
}

std::string fold_width(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        // Only lead bytes 0xEF and 0xE3 can begin the characters folded here; other bytes are
        // copied unchanged.
        if (i + 2 < utf8.size() && (b0 == 0xEF || b0 == 0xE3)) {
            const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
            const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
            const unsigned code = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
                if (code >= 0xFF01 && code <= 0xFF5E) {
                    // "Ａ" is EF BC A1, code 0xFF21; less 0xFEE0 that is 0x41, "A".
                    out += static_cast<char>(code - 0xFEE0);
                    // The loop's own ++i takes the third byte.
                    i += 2;
                    continue;
                }
                if (code == 0x3000) {
                    out += ' ';
                    i += 2;
                    continue;
                }
            }
        }
        out += utf8[i];
    }
    return out;
}

}  // namespace paperlark
