/*
 * Picks the story's pictures out of a page, leaves a numbered mark in the text for each, and later
 * turns the marks into lines for the images that could be kept. IllustrationMarks::mark filters an
 * img and adds it to m_found; the number in its mark is its place in that list. take_illustrations
 * fills its lines by the same places, so the list must reach it in the same order, with each
 * entry's page filled in. replace_marks then puts a line, or nothing, where each mark stood. The
 * page's own mark characters have to be removed before marks are added, or they could be read as
 * marks.
 */
#include "retrieval/illustrations.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "base/sha1.h"
#include "base/shorten.h"
#include "base/text.h"
#include "retrieval/html.h"
#include "retrieval/http.h"

namespace paperlark {

namespace {

// U+FDD0 and U+FDD1, noncharacters: they open and close a mark.
constexpr std::string_view kOpen = "\xEF\xB7\x90";
// Has to stay as long as kOpen (three bytes): remove_mark_characters skips kOpen.size() bytes for
// either character.
constexpr std::string_view kClose = "\xEF\xB7\x91";

// What an image's address, class, id and alternative text say of something else than a
// picture of the story: logos, advertisements, icons, smileys, spacers, counters, and the
// placeholder of a lazy-loading page that gave no other address.
bool not_a_picture(std::string_view lower) {
    // The words are in lower case, so the caller lowers the text first.
    return names_logo_or_advert(lower) ||
           contains_any(lower, {"emoji", "smiley", "smilies", "spacer", "pixel", "tracking",
                                "beacon", "loading"});
}

// A width or height attribute under the smallest side a picture has.
bool tiny_by_attribute(const html::Node& img) {
    for (const char* name : {"width", "height"}) {
        const auto value = img.attribute_view(name);
        if (!value) continue;
        const std::string_view text = trimmed(*value);
        int number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars stops at the first character that is no digit, so "20px" counts as 20, while
        // "auto" gives an error and says nothing. One small side is enough, whatever the other one
        // is.
        if (ec == std::errc() && end != text.data() && number < kSmallestImageSide) return true;
    }
    return false;
}

bool srcset_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The largest picture a srcset offers: by its width ("800w") or density ("2x"). Parsed
// as browsers do: an address runs to a blank (it may hold commas) and a comma after its
// descriptors, or at its own end, ends a candidate.
std::string largest_in_srcset(std::string_view srcset) {
    std::string best;
    // Below any real size, so the first candidate is always taken; later ones must be strictly
    // larger, and a tie keeps the earlier address.
    double best_size = -1;
    std::size_t i = 0;
    while (i < srcset.size()) {
        while (i < srcset.size() && (srcset_blank(srcset[i]) || srcset[i] == ',')) ++i;
        const std::size_t start = i;
        while (i < srcset.size() && !srcset_blank(srcset[i])) ++i;
        std::string_view address = srcset.substr(start, i - start);
        std::string_view descriptor;
        // A comma at the address's own end means that no descriptor follows. In "a.jpg, b.jpg 2x"
        // the first address is read as "a.jpg," and cut to "a.jpg" with size 1, then "b.jpg" wins
        // with 2.
        if (address.ends_with(',')) {
            while (address.ends_with(',')) address.remove_suffix(1);
        } else {
            const std::size_t from = i;
            // A comma inside parentheses belongs to the descriptor. The scan stops on the closing
            // comma itself, which the skipping loop at the top then passes over.
            int depth = 0;
            for (; i < srcset.size(); ++i) {
                const char c = srcset[i];
                if (c == '(') ++depth;
                if (c == ')' && depth > 0) --depth;
                if (c == ',' && depth == 0) break;
            }
            descriptor = trimmed(srcset.substr(from, i - from));
        }
        // Happens when only blanks or commas were left at the end of the srcset.
        if (address.empty()) continue;
        // An address without a descriptor, or with one that cannot be read, counts as density 1.
        double size = 1;
        if (descriptor.size() > 1) {
            double value = 0;
            const char* end = descriptor.data() + descriptor.size() - 1;
            const auto [stop, ec] = std::from_chars(descriptor.data(), end, value);
            // The number must fill everything before the last letter. Widths are divided by 1000
            // only to share one scale with densities: "800w" gives 0.8 and "1600w" gives 1.6, so
            // the wider one wins.
            if (ec == std::errc() && stop == end && value > 0)
                size = descriptor.back() == 'w' ? value / 1000 : value;
        }
        if (size > best_size) {
            best_size = size;
            best = address;
        }
    }
    return best;
}

// The address of the picture itself: lazy-loading pages put it in an attribute of their
// own and a placeholder in src.
std::string picture_address(const html::Node& img) {
    // The order decides: the first attribute that is not blank wins, then the largest of a srcset,
    // and src comes last because it may hold the placeholder.
    for (const char* name :
         {"data-original", "data-src", "data-lazy-src", "data-lazyload", "data-echo"}) {
        const auto value = img.attribute_view(name);
        if (value && !trimmed(*value).empty()) return std::string(trimmed(*value));
    }
    for (const char* name : {"data-srcset", "srcset"}) {
        const auto value = img.attribute_view(name);
        if (!value) continue;
        std::string largest = largest_in_srcset(*value);
        if (!largest.empty()) return largest;
    }
    const auto src = img.attribute_view("src");
    return src ? std::string(trimmed(*src)) : std::string();
}

// The href of a link around the img, a few levels up.
std::string link_around(const html::Node& img) {
    // Looks at four ancestors at most. The nearest link ends the search even without an href,
    // which gives an empty string like no link at all.
    html::Node up = img.parent();
    for (int depth = 0; up && depth < 4; up = up.parent(), ++depth) {
        if (up.is("a")) return std::string(trimmed(up.attribute_view("href").value_or("")));
    }
    return {};
}

// The query and fragment are cut off first, so "/a.JPG?w=200" still counts as an image.
bool image_path(std::string_view address) {
    const std::string lower = ascii_lower(address.substr(0, address.find_first_of("?#")));
    for (std::string_view end : {".jpg", ".jpeg", ".png", ".gif", ".webp"})
        if (lower.ends_with(end)) return true;
    return false;
}

// A picture in a link to another site that is no larger copy of it: an advertisement.
bool advertisement(const IllustrationSource& found) {
    // A link that does not resolve to a web address is not held against the picture. Needs
    // found.page, as both the base of a relative link and the site to compare with.
    if (found.link.empty()) return false;
    const std::optional<std::string> link = http::resolve(found.page, found.link);
    return link && http::site_of(*link) != http::site_of(found.page) && !image_path(*link);
}

// A data address may escape any of its characters as "%XX".
std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands. "%2B" becomes 2 * 16 + 11
        // = 43, which is "+".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // Both the standard and the URL-safe alphabet are accepted, even mixed in one text.
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// Blanks between the characters are allowed; "=" only as the end's padding.
bool decode_base64(std::string_view text, std::string& out) {
    // On failure out may hold the bytes decoded so far, so the caller has to clear it.
    out.clear();
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int count = 0;
    std::size_t digits = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = base64_value(c);
        if (value < 0 || padding > 0) return false;
        ++digits;
        // Each digit adds six bits and a byte is taken from the top once eight are there: over
        // four digits count goes 6, 12 to 4, 10 to 2, 8 to 0, giving three bytes. Older bits shift
        // out of the unsigned value and are masked off.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // A single digit left over holds six bits, too few for a byte. Padding may be missing, but
    // when present it must complete a group of four: "TQ" and "TQ==" pass, "TQ=" does not.
    return digits % 4 != 1 && padding <= 2 && (padding == 0 || (digits + padding) % 4 == 0);
}

ImageCheck refused(std::string problem) {
    ImageCheck check;
    check.problem = std::move(problem);
    return check;
}

std::string mark_of(std::size_t index) {
    return std::string(kOpen) + std::to_string(index) + std::string(kClose);
}

// The picture's address when its markup tells a picture of the text: not hidden, not
// tiny by its attributes, and no logo, advertisement, icon or placeholder by its address,
// class, id or alternative text.
std::optional<std::string> picture_source(const html::Node& img) {
    if (html::hidden_by_attribute(img) || tiny_by_attribute(img)) return std::nullopt;
    std::string source = picture_address(img);
    if (source.empty()) return std::nullopt;
    // The spaces keep a word from forming across two attributes, as "pix" and "el" would.
    const std::string names = std::string(img.attribute_view("class").value_or("")) + " " +
                              std::string(img.attribute_view("id").value_or("")) + " " +
                              std::string(img.attribute_view("alt").value_or(""));
    // A data address says nothing by its letters, and may hold any of them.
    const bool data = starts_with_any_case(source, "data:");
    if (not_a_picture(ascii_lower(data ? std::string_view() : std::string_view(source)) + " " +
                      ascii_lower(names)))
        return std::nullopt;
    return source;
}

}  // namespace

// Splits the budget among parallel users, counting zero or less as one, and rounds down to whole
// MiB: 3.7 MiB becomes 3. The lower bound lets one picture of the largest allowed size fit, so
// with many users the shares together may exceed the budget.
std::size_t data_address_share(int parallel) {
    const std::size_t share = kDataAddressBudget / static_cast<std::size_t>(std::max(parallel, 1));
    return std::max(share >> 20 << 20, kMaxDataAddressBytes);
}

std::optional<std::string> IllustrationMarks::mark(const html::Node& img) {
    std::optional<std::string> source = picture_source(img);
    if (!source) return std::nullopt;
    // The page stays empty here; take_illustrations needs it to resolve the address and to send as
    // referer.
    IllustrationSource found{std::move(*source), link_around(img), {}, {}, {}};
    const bool data = starts_with_any_case(found.source, "data:");
    // Tested after the filter, so m_left_out counts only images that passed as pictures.
    if (m_found.size() >= kMaxIllustrations) {
        ++m_left_out;
        return std::nullopt;
    }
    if (data) {
        // Taken from the full address before it may be shortened below, so that comparable can
        // still tell refused pictures apart.
        found.digest =
            "data: " + std::to_string(found.source.size()) + " " + sha1_hex(found.source);
        if (found.source.size() > kMaxDataAddressBytes) {
            found.refused = "内嵌图片超过 1 MiB，未采用";
        } else if (found.source.size() > m_data_share - m_data_held) {
            found.refused =
                "本章内嵌图片超过 " + std::to_string(m_data_share >> 20) + " MiB，未采用";
        } else {
            // Only what still fits in the share is added, so the subtraction in the test above
            // cannot wrap around.
            m_data_held += found.source.size();
        }
        // Not held for the whole chapter: only what the crawl record says of it.
        if (!found.refused.empty()) found.source = shorten(found.source);
    }
    // A refused picture gets its entry and mark too: take_illustrations notes the reason and
    // leaves its line empty.
    m_found.push_back(std::move(found));
    return mark_of(m_found.size() - 1);
}

// Goes back to an earlier state, given the list size and left-out count of that time. Only data
// addresses that were not refused were added to m_data_held, and their source is still at full
// length, so the same size is given back; this must precede the resize. The freed numbers are
// given out again, so text holding the forgotten marks must not be used further.
void IllustrationMarks::forget_from(std::size_t found, std::size_t left_out) {
    for (std::size_t i = found; i < m_found.size(); ++i) {
        if (!m_found[i].digest.empty() && m_found[i].refused.empty())
            m_data_held -= m_found[i].source.size();
    }
    if (found < m_found.size()) m_found.resize(found);
    m_left_out = left_out;
}

// A mark's number depends on what was found before it, so the same text may carry different
// numbers. Naming each picture by its address or digest lets such texts compare equal.
std::string IllustrationMarks::comparable(std::string_view text) const {
    return replace_marks(
        text,
        [this](std::size_t index) {
            if (index >= m_found.size()) return std::string();
            const IllustrationSource& found = m_found[index];
            return "[插图 " + (found.digest.empty() ? found.source : found.digest) + "]";
        },
        MarkLayout::Raw);
}

bool has_mark_characters(std::string_view text) {
    return text.find(kOpen) != std::string_view::npos ||
           text.find(kClose) != std::string_view::npos;
}

void remove_mark_characters(std::string& page) {
    if (!has_mark_characters(page)) return;
    std::string out;
    out.reserve(page.size());
    for (std::size_t i = 0; i < page.size();) {
        const std::string_view rest = std::string_view(page).substr(i);
        if (rest.starts_with(kOpen) || rest.starts_with(kClose)) {
            i += kOpen.size();
            continue;
        }
        out += page[i++];
    }
    page.swap(out);
}

// Nothing means that the text has no mark characters and can be used as it is, without a copy.
std::optional<std::string> without_mark_characters(std::string_view text) {
    if (!has_mark_characters(text)) return std::nullopt;
    std::string cleaned(text);
    remove_mark_characters(cleaned);
    return cleaned;
}

// An empty replacement splits no line, so the text on both sides of a mark joins up again.
std::string without_pictures(std::string_view text, MarkLayout layout) {
    return replace_marks(
        text, [](std::size_t) { return std::string(); }, layout);
}

// Drops the marks at the very end, however many follow each other directly; a blank or line break
// after a mark stops it. The result is a view into the caller's text.
std::string_view before_marks(std::string_view text) {
    while (text.ends_with(kClose)) {
        const std::size_t open = text.rfind(kOpen);
        // Without this a stray closing character at the end would keep the loop running forever.
        if (open == std::string_view::npos) break;
        text = text.substr(0, open);
    }
    return text;
}

std::string replace_marks(std::string_view text,
                          const std::function<std::string(std::size_t)>& line_for,
                          MarkLayout layout) {
    // Text without marks comes back unchanged, untrimmed even for MarkLayout::Lines.
    if (text.find(kOpen) == std::string_view::npos) return std::string(text);
    const bool lines = layout == MarkLayout::Lines;
    std::string out;
    out.reserve(text.size());
    // Asking whether out is empty would not do: an empty first line must still be followed by its
    // line break.
    bool first = true;
    const auto put_line = [&](std::string_view line) {
        if (!first) out += '\n';
        out += line;
        first = false;
    };
    while (true) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.find(kOpen) == std::string_view::npos) {
            put_line(line);
        } else {
            std::string piece;  // the text since the last line split off
            bool split = false;
            // Before a picture's line, and after it: the text there, when it has any.
            const auto flush = [&] {
                // Blank text beside a picture is dropped in both layouts; other text keeps its
                // outer blanks only in the raw one.
                const std::string_view kept = lines ? trimmed(piece) : std::string_view(piece);
                if (!trimmed(kept).empty()) put_line(kept);
                piece.clear();
            };
            while (!line.empty()) {
                const std::size_t at = line.find(kOpen);
                piece.append(line.substr(0, at));
                if (at == std::string_view::npos) break;
                line.remove_prefix(at + kOpen.size());
                const std::size_t close = line.find(kClose);
                std::size_t index = 0;
                // Without a closing character close is npos, so the number is read up to the
                // line's end at most. The test below checks for npos first, before close is used
                // as an offset, and the digits must reach exactly to the closing character.
                const auto [stop, ec] =
                    std::from_chars(line.data(), line.data() + std::min(close, line.size()), index);
                // A stray opening character goes alone; the scan goes on after it.
                if (close == std::string_view::npos || ec != std::errc() ||
                    stop != line.data() + close)
                    continue;
                line.remove_prefix(close + kClose.size());
                // With "L" for the mark, "ab", mark, "cd" becomes the three lines "ab", "L" and
                // "cd". With an empty string nothing is flushed and the line stays "abcd".
                const std::string replacement = line_for(index);
                if (!replacement.empty()) {
                    flush();
                    put_line(replacement);
                    split = true;
                }
            }
            if (split) {
                flush();
            } else if (!lines || !trimmed(piece).empty()) {
                // As without the pictures: detected text has no blank lines, plain text
                // keeps what the page had.
                put_line(lines ? trimmed(piece) : std::string_view(piece));
            }
        }
        // Leaves before end + 1 could overflow. A text ending in a line break gives one more,
        // empty line, so that break is kept.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

ImageCheck data_address_image(std::string_view address, std::string& bytes) {
    bytes.clear();
    if (address.size() > kMaxDataAddressBytes) return refused("内嵌图片超过 1 MiB，未采用");
    const std::size_t comma = address.find(',');
    // Only the base64 form is taken. The media type before the comma is not looked at; the decoded
    // bytes go to check_image.
    if (comma == std::string_view::npos ||
        !ascii_lower(trimmed(address.substr(0, comma))).ends_with(";base64") ||
        !decode_base64(percent_decoded(address.substr(comma + 1)), bytes)) {
        bytes.clear();
        return refused("内嵌图片无法解码");
    }
    ImageCheck check = check_image(bytes);
    if (!check.kind) bytes.clear();
    return check;
}

IllustrationOutcome take_illustrations(const std::vector<IllustrationSource>& found,
                                       const http::Request& request,
                                       const std::function<bool()>& pause, const KeepImage& keep) {
    IllustrationOutcome outcome;
    // One line for each entry of found. Those of pictures that are skipped or refused stay empty,
    // and their marks then vanish from the text.
    outcome.lines.resize(found.size());
    std::unordered_map<std::string, std::string> kept_from;  // address → line
    int kept = 0;
    // Returns what was gathered so far, so the caller still learns of the files already kept.
    const auto given_up = [&outcome] {
        outcome.failed = outcome.cancelled = true;
        outcome.error = "已取消";
        return outcome;
    };
    for (std::size_t i = 0; i < found.size(); ++i) {
        const IllustrationSource& picture = found[i];
        std::string bytes;
        ImageCheck check;
        std::string shown;                   // the address as the crawl record names it
        std::optional<std::string> address;  // where it was fetched from
        if (!picture.refused.empty()) {
            outcome.notes.push_back("插图“" + picture.source + "”未采用：" + picture.refused);
            continue;
        }
        if (starts_with_any_case(picture.source, "data:")) {
            shown = shorten(picture.source);
            check = data_address_image(picture.source, bytes);
        } else {
            address = http::resolve(picture.page, picture.source);
            if (!address) {
                outcome.notes.push_back("插图“" + shorten(picture.source) +
                                        "”未采用：网址不是 http 或 https 网址，未下载");
                continue;
            }
            // Skipped before any request, and without a note.
            if (advertisement(picture)) continue;
            // The line may be empty: the same address was fetched before and refused or tiny, so
            // the repeat is dropped without another note.
            if (const auto it = kept_from.find(*address); it != kept_from.end()) {
                outcome.lines[i] = it->second;
                continue;
            }
            shown = shorten(*address);
            // A false answer means to stop. It is asked before each fetch_image call, the second
            // try included, but not for data addresses or repeats.
            if (pause && !pause()) return given_up();
            // A copy, because the referer differs from picture to picture.
            http::Request asked = request;
            asked.referer = picture.page;
            FetchedImage image = fetch_image(*address, asked);
            // One more try at most; its result replaces the first, and the flags below are read
            // from it.
            if (image.worth_asking_again) {
                if (pause && !pause()) return given_up();
                image = fetch_image(*address, asked);
            }
            outcome.throttled = outcome.throttled || image.throttled;
            outcome.overloaded = outcome.overloaded || image.overloaded;
            // A failed transfer ends the whole run, while an image that arrived but cannot be used
            // only costs a note.
            if (image.cancelled || image.transfer_failed) {
                outcome.failed = true;
                outcome.cancelled = image.cancelled;
                outcome.error =
                    image.cancelled ? "已取消" : "插图“" + shown + "”" + image.check.problem;
                return outcome;
            }
            check = std::move(image.check);
            bytes = std::move(image.bytes);
            // Adds an empty line for the address, which is overwritten below once the picture is
            // kept.
            kept_from[*address];  // refused or tiny: not asked for again
        }
        if (!check.kind) {
            outcome.notes.push_back("插图“" + shown + "”未采用：" + check.problem);
            continue;
        }
        if (check.tiny()) continue;
        // Counted only here, so the kept files are numbered from 1 without gaps: if the second of
        // three pictures is refused, the others get 1 and 2.
        const KeptImage file = keep(++kept, *check.kind, bytes);
        if (!file.error.empty()) {
            outcome.failed = true;
            outcome.error = "插图“" + shown + "”无法保存：" + file.error;
            return outcome;
        }
        outcome.lines[i] = file.line;
        outcome.kept.push_back(file.file);
        if (address) kept_from[*address] = file.line;
    }
    return outcome;
}

}  // namespace paperlark
