// Character encodings by name, through ICU: decoding fetched pages and files into
// UTF-8 and encoding UTF-8 for files. Invalid bytes become U+FFFD in every encoding.
// Names are read as browsers read labels (encoding_labels.h): "gb2312" decodes as GBK
// does, with the GB18030 decoder.
// "Unicode" (and "UTF-16") means UTF-16: a byte-order mark is honoured, little-endian
// otherwise, and written text is little-endian with a mark.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace paperlark::codec {

class ByteTable;

class UnknownEncoding : public std::runtime_error {
  public:
    explicit UnknownEncoding(const std::string& name)
        : std::runtime_error("unknown encoding: " + name), encoding(name) {}
    std::string encoding;
};

// Whether the name (case-insensitive, ICU aliases) names an encoding. Empty never does.
bool known(std::string_view name);

// Whether the name means UTF-16 with a byte-order mark ("Unicode", "UTF-16").
bool is_unicode(std::string_view name);

// Bytes in `encoding` to UTF-8; invalid sequences become U+FFFD, and *had_invalid
// (when given) tells whether there were any. Throws UnknownEncoding.
std::string decode(std::string_view bytes, std::string_view encoding, bool* had_invalid = nullptr);

// UTF-8 to bytes in `encoding`. A no-break space the encoding cannot hold becomes a
// space, any other such character the encoding's substitution character ("?" where ICU's
// is the control character 0x1A), and *replaced (when given) counts these; zero-width
// and other default-ignorable characters it cannot hold are left out. GBK labels write
// what GBK lacks in GB18030, the encoding they are read in: nothing is replaced. For
// UTF-16 the byte-order mark comes first unless `continuation` (text appended to a
// file that has one). Throws UnknownEncoding.
std::string encode(std::string_view utf8, std::string_view encoding, bool continuation = false,
                   std::size_t* replaced = nullptr);

// Checks many texts against one encoding with one converter: whether bytes decode
// without invalid sequences, exactly as decode() reports them, without producing text.
class Checker {
  public:
    explicit Checker(std::string_view encoding);  // throws UnknownEncoding
    ~Checker();
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    bool valid(std::string_view bytes);
    // Whether line ends are the bytes CR and LF and these bytes mean nothing else, so
    // that text in this encoding can have its line ends rewritten byte by byte.
    bool line_ends_are_bytes() const { return m_line_ends_are_bytes; }

  private:
    std::string m_encoding;
    UConverter* m_converter = nullptr;
    bool m_utf8 = false;
    bool m_strict_private_use = false;
    bool m_line_ends_are_bytes = false;
    std::u16string m_units;
    std::unique_ptr<ByteTable> m_table;  // for stateless encodings of one or two bytes
    friend class Decoder;
};

// Decodes many texts in one encoding exactly as decode() does, with one converter and
// buffers kept from text to text; encodings of one or two bytes a character go through
// a table of every byte and byte pair, built once, and only invalid text through the
// converter.
class Decoder {
  public:
    explicit Decoder(std::string_view encoding);  // throws UnknownEncoding
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Replaces `out` (keeping its storage) with the text; false when there were invalid
    // sequences, which became U+FFFD.
    bool decode(std::string_view bytes, std::string& out);

  private:
    struct State;
    std::unique_ptr<State> m;
};

// UTF-8 helpers.
std::size_t count_code_points(std::string_view utf8);

// The bytes of the character that begins at `at` (below utf8.size()); 1 for an invalid
// byte.
std::size_t character_width(std::string_view utf8, std::size_t at);

// Whether the character at `at` is a letter, digit, combining mark or connector (Unicode's
// ID_Continue): no blank, symbol, format character nor invalid byte.
bool word_character(std::string_view utf8, std::size_t at);

}  // namespace paperlark::codec
