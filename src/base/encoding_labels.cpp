/*
 * Turns an encoding label into the name of an ICU converter in two table lookups. whatwg_encoding
 * trims and folds the label and finds its WHATWG name in kLabels; decoder_name and encoder_name
 * then pass that name through converter_of, which swaps it for an ICU name where kConverters has
 * one. The two differ for GBK only. Both tables are constants searched by bisection, so their
 * order matters and is checked when compiling. A label that kLabels lacks skips the second lookup
 * and is returned as given.
 */
#include "base/encoding_labels.h"

#include <algorithm>
#include <array>

namespace paperlark::codec {

namespace {

// A row of either table. In kConverters the first field is a WHATWG name and the second an ICU
// converter. Both views point at string literals, so a view taken from a row stays valid for the
// whole run.
struct Label {
    // The search key, compared byte for byte. In kLabels it has to be in lower case, because
    // whatwg_encoding folds its argument first and a key with a capital would never match.
    std::string_view label;
    // In kLabels this is in turn the key looked up in kConverters, and encoder_name compares it
    // with "gbk", so its spelling and case must agree in all three places.
    std::string_view encoding;
};

// The label table of the WHATWG Encoding Standard, sorted by label. The labels of its
// "replacement" encoding are left out: ICU reads HZ and ISO-2022-KR/CN properly, which
// is more use for a book than a lone replacement character.
constexpr auto kLabels = std::to_array<Label>({
    {"866", "ibm866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "iso-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "iso-8859-6"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"chinese", "gbk"},
    {"cn-big5", "big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "ibm866"},
    {"csbig5", "big5"},
    {"cseuckr", "euc-kr"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"csgb2312", "gbk"},
    {"csibm866", "ibm866"},
    {"csiso2022jp", "iso-2022-jp"},
    {"csiso58gb231280", "gbk"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csiso88598e", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "iso-8859-10"},
    {"csisolatin9", "iso-8859-15"},
    {"csisolatinarabic", "iso-8859-6"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"csisolatingreek", "iso-8859-7"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"cskoi8r", "koi8-r"},
    {"csksc56011987", "euc-kr"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "shift_jis"},
    {"csunicode", "utf-16le"},
    {"cyrillic", "iso-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "iso-8859-6"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"euc-jp", "euc-jp"},
    {"euc-kr", "euc-kr"},
    {"gb18030", "gb18030"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"hebrew", "iso-8859-8"},
    {"ibm819", "windows-1252"},
    {"ibm866", "ibm866"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "euc-kr"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso-ir-58", "gbk"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "iso-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "iso-8859-13"},
    {"iso8859-14", "iso-8859-14"},
    {"iso8859-15", "iso-8859-15"},
    {"iso8859-2", "iso-8859-2"},
    {"iso8859-3", "iso-8859-3"},
    {"iso8859-4", "iso-8859-4"},
    {"iso8859-5", "iso-8859-5"},
    {"iso8859-6", "iso-8859-6"},
    {"iso8859-7", "iso-8859-7"},
    {"iso8859-8", "iso-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "iso-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "iso-8859-13"},
    {"iso885914", "iso-8859-14"},
    {"iso885915", "iso-8859-15"},
    {"iso88592", "iso-8859-2"},
    {"iso88593", "iso-8859-3"},
    {"iso88594", "iso-8859-4"},
    {"iso88595", "iso-8859-5"},
    {"iso88596", "iso-8859-6"},
    {"iso88597", "iso-8859-7"},
    {"iso88598", "iso-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "iso-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"koi8_r", "koi8-r"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"l1", "windows-1252"},
    {"l2", "iso-8859-2"},
    {"l3", "iso-8859-3"},
    {"l4", "iso-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "iso-8859-10"},
    {"l9", "iso-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "iso-8859-2"},
    {"latin3", "iso-8859-3"},
    {"latin4", "iso-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "iso-8859-10"},
    {"logical", "iso-8859-8-i"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"sun_eu_greek", "iso-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"unicodefeff", "utf-16le"},
    {"unicodefffe", "utf-16be"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "utf-16le"},
    {"utf-16be", "utf-16be"},
    {"utf-16le", "utf-16le"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"visual", "iso-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "shift_jis"},
    {"windows-874", "windows-874"},
    {"windows-949", "euc-kr"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "euc-jp"},
    {"x-gbk", "gbk"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "shift_jis"},
    {"x-unicode20utf8", "utf-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "big5"},
});

// ICU's converter for each encoding where its own name does not already open it.
constexpr auto kConverters = std::to_array<Label>({
    {"big5", "Big5-HKSCS"},
    {"euc-kr", "windows-949"},
    {"gbk", "gb18030"},
    {"ibm866", "ibm-866"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"koi8-u", "ibm-1168"},
    {"macintosh", "macos-0_2-10.2"},
    {"shift_jis", "windows-31j"},
    {"x-mac-cyrillic", "macos-7_3-10.2"},
});

// Plain byte order, which is not quite what a reader expects: '-' comes before the digits, and '_'
// after them but before the small letters. So "iso-8859-1" precedes "iso8859-1", which precedes
// "iso_8859-1", and "iso_8859-15" precedes "iso_8859-1:1987" because '5' is less than ':'.
constexpr bool by_label(const Label& a, const Label& b) {
    return a.label < b.label;
}
// The bisection in whatwg_encoding relies on this order. A row added in the wrong place could hide
// itself or others from the search without any error at run time, so it stops the build instead.
static_assert(std::is_sorted(kLabels.begin(), kLabels.end(), by_label));
// The same condition for the search in converter_of.
static_assert(std::is_sorted(kConverters.begin(), kConverters.end(), by_label));

// The five characters that the WHATWG standards call ASCII whitespace. Unlike std::isspace, this
// leaves out the vertical tab and does not depend on the locale.
bool ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Expects a WHATWG name in lower case, as whatwg_encoding returns it. For example "euc-kr" becomes
// "windows-949", while "utf-8" has no row and comes back unchanged.
std::string_view converter_of(std::string_view encoding) {
    // Gives the first row whose key is not less than the name, which need not be a match: "utf-8"
    // lands on "x-mac-cyrillic".
    const auto* found = std::lower_bound(
        kConverters.begin(), kConverters.end(), encoding,
        [](const Label& entry, std::string_view key) { return entry.label < key; });
    // The end test has to come first, since a name after the last key, such as "x-user-defined",
    // leaves nothing to dereference. Without a match the result is the caller's own view and lives
    // only as long as what that points at.
    return found != kConverters.end() && found->label == encoding ? found->encoding : encoding;
}

}  // namespace

// Blanks are cut by narrowing the view, then a folded copy is searched for: " GB2312\n" becomes
// "gb2312" and gives "gbk". An empty label, or one of blanks only, matches no row and gives
// nothing.
std::optional<std::string_view> whatwg_encoding(std::string_view label) {
    while (!label.empty() && ascii_blank(label.front())) label.remove_prefix(1);
    while (!label.empty() && ascii_blank(label.back())) label.remove_suffix(1);
    // The view is read-only, so folding needs a copy. It dies on return, so the result must not
    // point into it.
    std::string folded(label);
    // Only A to Z change. std::tolower would follow the C locale, and other bytes have to stay as
    // they are so that a label containing them does not match by accident.
    std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    // The comparison takes a row and a bare key, so no Label has to be built for the search. It
    // must order keys just as by_label does.
    const auto* found = std::lower_bound(
        kLabels.begin(), kLabels.end(), std::string_view(folded),
        [](const Label& entry, std::string_view key) { return entry.label < key; });
    // A near miss also yields a row: "utf-7" stops at "utf-8", and only the comparison turns it
    // away.
    if (found == kLabels.end() || found->label != folded) return std::nullopt;
    // A view of a literal in the table, so it outlives both the folded copy and the caller's
    // label.
    return found->encoding;
}

// "sjis" goes through "shift_jis" to "windows-31j"; "latin1" becomes "windows-1252", which has no
// row in kConverters and is used as it is.
std::string decoder_name(std::string_view label) {
    const auto encoding = whatwg_encoding(label);
    // For an unknown label this is the text as passed in, with its blanks and capitals, because
    // whatwg_encoding trimmed only its own view. The copy into a string frees the result from the
    // lifetime of the argument.
    return std::string(encoding ? converter_of(*encoding) : label);
}

std::string encoder_name(std::string_view label) {
    const auto encoding = whatwg_encoding(label);
    // Has to come before converter_of, which would give "gb18030": that encoder can write
    // four-byte sequences, which GBK does not have. It holds for each label of GBK, "gb2312" and
    // "chinese" among them, but not for "gb18030", which is an encoding of its own. An unknown
    // label is an empty optional, unequal to any name, and falls through.
    if (encoding == "gbk") return "GBK";
    return std::string(encoding ? converter_of(*encoding) : label);
}

}  // namespace paperlark::codec
