/*
 * Keeps one OpenCC handle for the object's whole life: the constructor opens it, convert() uses it
 * and the destructor closes it. A failed opening leaves it null with the reason in m_error, and
 * then nothing is converted or closed.
 */
#include "book/simplify.h"

#include <opencc.h>

namespace paperlark::simplify {

Converter::Converter() {
    opencc_t handle = opencc_open(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
    // opencc_open reports failure as -1, not as null; stored in m_handle, that value would pass
    // for a loaded converter.
    if (handle == reinterpret_cast<opencc_t>(-1)) {
        const char* why = opencc_error();
        m_error = why ? why : "OpenCC";
        return;
    }
    m_handle = handle;
}

Converter::~Converter() {
    if (m_handle) opencc_close(static_cast<opencc_t>(m_handle));
}

std::string Converter::convert(std::string_view utf8) const {
    if (!m_handle) return std::string(utf8);
    // OpenCC stops at a NUL, in and out: the pieces between NULs are converted apart.
    std::string out;
    out.reserve(utf8.size());
    for (;;) {
        const std::size_t nul = utf8.find('\0');
        const std::string_view piece = utf8.substr(0, nul);
        char* converted = piece.empty() ? nullptr
                                        : opencc_convert_utf8(static_cast<opencc_t>(m_handle),
                                                              piece.data(), piece.size());
        // Where OpenCC returns null for a piece, the piece goes into the result unconverted.
        if (converted) {
            out += converted;
            opencc_convert_utf8_free(converted);
        } else {
            out += piece;
        }
        if (nul == std::string_view::npos) return out;
        out += '\0';
        utf8.remove_prefix(nul + 1);
    }
}

}  // namespace paperlark::simplify
