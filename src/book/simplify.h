// Traditional Chinese to Simplified through OpenCC's phrase-level "t2s" conversion
// (phrases first, then characters: "頭髮" is "头发", "乾淨" is "干净").
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace paperlark::simplify {

class Converter {
  public:
    Converter();  // loads OpenCC's t2s configuration
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Whether OpenCC could be loaded; when not, error() says why.
    bool ready() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }

    // UTF-8 in, UTF-8 out, NULs and all; the text unchanged when not ready.
    std::string convert(std::string_view utf8) const;

  private:
    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace paperlark::simplify
