// Encoding labels read the way browsers read them (the WHATWG Encoding Standard's label
// table): a page labelled "gb2312" is GBK in practice, "big5" is Big5-HKSCS, "latin1"
// is windows-1252. Names outside the table go to ICU as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace paperlark::codec {

// The encoding that a label names, as its WHATWG name in lower case ("gbk", "big5",
// "windows-1252", "utf-16le"); nothing for a name that is not a label. Blanks around
// the label and letter case do not matter.
std::optional<std::string_view> whatwg_encoding(std::string_view label);

// The ICU converter that reads text in the labelled encoding, and the one that writes
// it: the same except for GBK, read with the GB18030 decoder as browsers do and written
// as GBK. Any other name comes back as it is.
std::string decoder_name(std::string_view label);
std::string encoder_name(std::string_view label);

}  // namespace paperlark::codec
