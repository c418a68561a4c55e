// Decoding arbitrary bytes in every encoding the program offers, and writing each
// result back out in every one of them.
#include <array>
#include <memory>
#include <string>

#include "base/codec.h"
#include "fuzz_check.h"

namespace {

namespace codec = paperlark::codec;
using paperlark::fuzz::require;

// The names of the encoding box and of DEF_CODE, and labels that sites declare.
constexpr std::array<const char*, 6> kEncodings = {"utf-8", "gb18030", "Unicode",
                                                   "gbk",   "gb2312",  "big5"};

// These hold every character, so what they write reads back unchanged.
bool lossless(std::string_view encoding) {
    return encoding == "utf-8" || encoding == "gb18030" || encoding == "Unicode";
}

// GBK labels write what GBK lacks in GB18030: nothing is ever replaced.
bool replaces_nothing(std::string_view encoding) {
    return lossless(encoding) || encoding == "gbk" || encoding == "gb2312";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once: a two-byte encoding's checker probes every byte pair.
    static const auto checkers = [] {
        std::array<std::unique_ptr<codec::Checker>, kEncodings.size()> all;
        for (std::size_t i = 0; i < kEncodings.size(); ++i)
            all[i] = std::make_unique<codec::Checker>(kEncodings[i]);
        return all;
    }();
    // Kept across inputs, as a book's chapters share one.
    static const auto decoders = [] {
        std::array<std::unique_ptr<codec::Decoder>, kEncodings.size()> all;
        for (std::size_t i = 0; i < kEncodings.size(); ++i)
            all[i] = std::make_unique<codec::Decoder>(kEncodings[i]);
        return all;
    }();
    static std::string decoded;
    const std::string_view bytes = paperlark::fuzz::as_text(data, size);

    for (std::size_t i = 0; i < kEncodings.size(); ++i) {
        const std::string_view from = kEncodings[i];
        require(codec::known(from), "an offered encoding is unknown");
        bool invalid = false;
        const std::string text = codec::decode(bytes, from, &invalid);
        require(checkers[i]->valid(bytes) == !invalid, "Checker disagrees with decode");
        require(decoders[i]->decode(bytes, decoded) == !invalid && decoded == text,
                "Decoder disagrees with decode");

        bool not_utf8 = false;
        require(codec::decode(text, "utf-8", &not_utf8) == text && !not_utf8,
                "decode gave malformed UTF-8");
        require(codec::count_code_points(text) <= text.size(), "more code points than bytes");

        for (const std::string_view to : kEncodings) {
            std::size_t replaced = 0;
            const std::string written = codec::encode(text, to, false, &replaced);
            if (replaces_nothing(to)) require(replaced == 0, "a lossless write replaced something");
            bool unreadable = false;
            const std::string reread = codec::decode(written, to, &unreadable);
            // Also for gbk: what a file gets must read back without invalid sequences.
            require(!unreadable, "encode wrote bytes that do not decode");
            if (lossless(to)) require(reread == text, "text changed through a lossless encoding");
            codec::encode(text, to, true);
        }
    }
    return 0;
}
