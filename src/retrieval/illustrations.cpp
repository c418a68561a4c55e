#include "retrieval/illustrations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <unordered_map>

#include "base/shorten.h"
#include "base/text.h"
#include "retrieval/html.h"
#include "retrieval/http.h"

namespace paperlark {

namespace {

// U+FDD0 and U+FDD1, noncharacters: they open and close a mark.
constexpr std::string_view kOpen = "\xEF\xB7\x90";
constexpr std::string_view kClose = "\xEF\xB7\x91";

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [text](std::string_view part) {
        return text.find(part) != std::string_view::npos;
    });
}

// What an image's address, class, id and alternative text say of something else than a
// picture of the story: logos, advertisements, icons, smileys, spacers, counters, and the
// placeholder of a lazy-loading page that gave no other address.
bool not_a_picture(std::string_view lower) {
    return contains_any(lower, {"logo", "banner", "advert", "/ad/", "/ads/", "_ad.", "-ad.",
                                "qrcode", "avatar", "icon", "guanggao", "emoji", "smiley",
                                "smilies", "spacer", "pixel", "tracking", "beacon", "loading"});
}

// A width or height attribute under the smallest side a picture has.
bool tiny_by_attribute(const html::Node& img) {
    for (const char* name : {"width", "height"}) {
        const auto value = img.attribute_view(name);
        if (!value) continue;
        const std::string_view text = trimmed(*value);
        int number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec == std::errc() && end != text.data() && number < kSmallestImageSide) return true;
    }
    return false;
}

bool hidden_by_style(const html::Node& img) {
    if (img.attribute_view("hidden")) return true;
    const auto style = img.attribute_view("style");
    if (!style) return false;
    std::string compact;
    for (const char c : *style)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += ascii_lower(c);
    return contains_any(compact, {"display:none", "visibility:hidden"});
}

// The largest picture a srcset offers: by its width ("800w") or density ("2x").
std::string largest_in_srcset(std::string_view srcset) {
    std::string best;
    double best_size = -1;
    while (!srcset.empty()) {
        const std::size_t comma = srcset.find(',');
        std::string_view item = trimmed(srcset.substr(0, comma));
        srcset = comma == std::string_view::npos ? std::string_view() : srcset.substr(comma + 1);
        const std::size_t blank = item.find_first_of(" \t\n\r\f");
        const std::string_view address = item.substr(0, blank);
        if (address.empty()) continue;
        double size = 1;
        if (blank != std::string_view::npos) {
            const std::string_view descriptor = trimmed(item.substr(blank));
            if (descriptor.size() > 1) {
                double value = 0;
                const auto [end, ec] = std::from_chars(
                    descriptor.data(), descriptor.data() + descriptor.size() - 1, value);
                if (ec == std::errc() && end == descriptor.data() + descriptor.size() - 1)
                    size = descriptor.back() == 'w' ? value / 1000 : value;
            }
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
    html::Node up = img.parent();
    for (int depth = 0; up && depth < 4; up = up.parent(), ++depth) {
        if (up.is("a")) return std::string(trimmed(up.attribute_view("href").value_or("")));
    }
    return {};
}

bool image_path(std::string_view address) {
    const std::string lower = ascii_lower(address.substr(0, address.find_first_of("?#")));
    for (std::string_view end : {".jpg", ".jpeg", ".png", ".gif", ".webp"})
        if (lower.ends_with(end)) return true;
    return false;
}

// A picture in a link to another site that is no larger copy of it: an advertisement.
bool advertisement(const IllustrationSource& found) {
    if (found.link.empty()) return false;
    const std::optional<std::string> link = http::resolve(found.page, found.link);
    return link && http::site_of(*link) != http::site_of(found.page) && !image_path(*link);
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

bool decode_base64(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
        const int value = base64_value(c);
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return true;
}

ImageCheck refused(std::string problem) {
    ImageCheck check;
    check.problem = std::move(problem);
    return check;
}

std::string mark_of(std::size_t index) {
    return std::string(kOpen) + std::to_string(index) + std::string(kClose);
}

}  // namespace

std::optional<std::string> IllustrationMarks::mark(const html::Node& img) {
    if (hidden_by_style(img) || tiny_by_attribute(img)) return std::nullopt;
    IllustrationSource found{picture_address(img), link_around(img), {}};
    if (found.source.empty()) return std::nullopt;
    const std::string names = std::string(img.attribute_view("class").value_or("")) + " " +
                              std::string(img.attribute_view("id").value_or("")) + " " +
                              std::string(img.attribute_view("alt").value_or(""));
    // A data address says nothing by its letters, and may hold any of them.
    const std::string_view said = starts_with_any_case(found.source, "data:")
                                      ? std::string_view()
                                      : std::string_view(found.source);
    if (not_a_picture(ascii_lower(std::string(said) + " " + names))) return std::nullopt;
    if (m_found.size() >= kMaxIllustrations) {
        ++m_left_out;
        return std::nullopt;
    }
    m_found.push_back(std::move(found));
    return mark_of(m_found.size() - 1);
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

std::string replace_marks(std::string_view text,
                          const std::function<std::string(std::size_t)>& line_for) {
    if (text.find(kOpen) == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    bool first = true;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        std::string replaced;
        bool marked = false;
        std::size_t from = 0;
        for (std::size_t at = line.find(kOpen); at != std::string_view::npos;
             at = line.find(kOpen, from)) {
            const std::size_t close = line.find(kClose, at);
            std::size_t index = 0;
            const char* digits = line.data() + at + kOpen.size();
            const auto [stop, ec] = std::from_chars(digits, line.data() + line.size(), index);
            if (close == std::string_view::npos || ec != std::errc() || stop != line.data() + close)
                break;
            replaced.append(line.substr(from, at - from)).append(line_for(index));
            marked = true;
            from = close + kClose.size();
        }
        replaced.append(line.substr(from));
        if (!marked || !trimmed(replaced).empty()) {
            if (!first) out += '\n';
            out += replaced;
            first = false;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

ImageCheck data_address_image(std::string_view address, std::string& bytes) {
    bytes.clear();
    if (address.size() > kMaxDataAddressBytes) return refused("内嵌图片超过 1 MiB，未采用");
    const std::size_t comma = address.find(',');
    if (comma == std::string_view::npos ||
        ascii_lower(address.substr(0, comma)).find(";base64") == std::string::npos ||
        !decode_base64(address.substr(comma + 1), bytes)) {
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
    outcome.files.resize(found.size());
    std::unordered_map<std::string, std::string> kept_from;  // address → file
    int kept = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const IllustrationSource& picture = found[i];
        std::string bytes;
        ImageCheck check;
        std::string shown;  // the address as the crawl record names it
        if (starts_with_any_case(picture.source, "data:")) {
            shown = shorten(picture.source);
            check = data_address_image(picture.source, bytes);
        } else {
            const std::optional<std::string> address = http::resolve(picture.page, picture.source);
            if (!address) {
                outcome.notes.push_back("插图“" + shorten(picture.source) +
                                        "”未采用：网址不是 http 或 https 网址，未下载");
                continue;
            }
            if (advertisement(picture)) continue;
            if (const auto it = kept_from.find(*address); it != kept_from.end()) {
                outcome.files[i] = it->second;
                continue;
            }
            shown = shorten(*address);
            if (pause && !pause()) {
                outcome.failed = outcome.cancelled = true;
                outcome.error = "已取消";
                return outcome;
            }
            http::Request asked = request;
            asked.referer = picture.page;
            FetchedImage image = fetch_image(*address, asked);
            outcome.throttled = outcome.throttled || image.throttled;
            outcome.overloaded = outcome.overloaded || image.overloaded;
            if (image.cancelled || image.transfer_failed) {
                outcome.failed = true;
                outcome.cancelled = image.cancelled;
                outcome.error =
                    image.cancelled ? "已取消" : "插图“" + shown + "”" + image.check.problem;
                return outcome;
            }
            check = std::move(image.check);
            bytes = std::move(image.bytes);
            kept_from[*address];  // refused or tiny: not asked for again
        }
        if (!check.kind) {
            outcome.notes.push_back("插图“" + shown + "”未采用：" + check.problem);
            continue;
        }
        if (check.tiny()) continue;
        const KeptImage file = keep(++kept, *check.kind, bytes);
        if (!file.error.empty()) {
            outcome.failed = true;
            outcome.error = "插图“" + shown + "”无法保存：" + file.error;
            return outcome;
        }
        outcome.files[i] = file.file;
        outcome.kept.push_back(file.file);
        if (!starts_with_any_case(picture.source, "data:")) {
            if (const auto address = http::resolve(picture.page, picture.source))
                kept_from[*address] = file.file;
        }
    }
    return outcome;
}

}  // namespace paperlark
