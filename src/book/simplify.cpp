#include "book/simplify.h"

#include <opencc.h>

namespace paperlark::simplify {

Converter::Converter() {
    opencc_t handle = opencc_open(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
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
    if (!m_handle || utf8.empty()) return std::string(utf8);
    char* converted =
        opencc_convert_utf8(static_cast<opencc_t>(m_handle), utf8.data(), utf8.size());
    if (!converted) return std::string(utf8);
    std::string out(converted);
    opencc_convert_utf8_free(converted);
    return out;
}

}  // namespace paperlark::simplify
