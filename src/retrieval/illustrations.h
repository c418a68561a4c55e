// Illustrations in a chapter's text. Each img of the text element that is a picture of the
// chapter (by its markup: not a tracking pixel, an icon, a logo or an advertisement) stands
// in the extracted text as a mark where it was; once the chapter's pages are read the
// pictures are fetched with the crawl's pacing, checked by their bytes and kept, and each
// mark becomes the line that the crawl gives the picture ("[插图 0005-1.jpg]"), or goes
// without a trace for a picture not taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/image.h"

namespace paperlark {

namespace html {
class Node;
}
namespace http {
struct Request;
}

// More than a chapter of a light novel has; the rest of a page of thousands is left out.
inline constexpr std::size_t kMaxIllustrations = 200;
// A picture written into the page itself ("data:" address) is taken up to this size.
inline constexpr std::size_t kMaxDataAddressBytes = 1u << 20;
// Such pictures are held until the chapter's pages are read: a crawl holds this much of
// them at most, shared out among the chapters in flight.
inline constexpr std::size_t kDataAddressBudget = 16u << 20;
// A chapter's share when `parallel` chapters (PARALLEL, 1 to 16) are in flight at once:
// whole MiB, at least kMaxDataAddressBytes.
std::size_t data_address_share(int parallel);

struct IllustrationSource {
    std::string source;   // as the page gives it, lazy-loading attributes first
    std::string link;     // the href of a link around it
    std::string page;     // the address of the page it stands on
    std::string refused;  // why it is not fetched, known from the markup (source shortened)
    std::string digest;   // of a data address: its size and SHA-1, which pages compare by
};

class IllustrationMarks {
  public:
    // Data addresses are taken up to `data_share` bytes in all; those past it are refused.
    explicit IllustrationMarks(std::size_t data_share = kDataAddressBudget)
        : m_data_share(data_share) {}
    // The text standing for the img in the chapter text (a line of its own), or nothing
    // when its markup says it is no illustration.
    std::optional<std::string> mark(const html::Node& img);
    // Every img marked, in the order of their marks; those of the latest page without
    // `page` until the fetch sets it. A page that is not taken gives its own back.
    std::vector<IllustrationSource>& found() { return m_found; }
    // Back to what was found before a page that is not taken.
    void forget_from(std::size_t found, std::size_t left_out);
    // The mark's text with the picture's source (a data address's digest) in its place:
    // pages that differ only in their pictures differ.
    std::string comparable(std::string_view text) const;
    std::size_t left_out() const { return m_left_out; }

  private:
    std::vector<IllustrationSource> m_found;
    std::size_t m_left_out = 0;  // past kMaxIllustrations
    std::size_t m_data_share;
    std::size_t m_data_held = 0;  // the data addresses taken
};

// Marks are made of noncharacters, which no text has: a page loses any before it is read,
// and a text run any that its character references gave, so that no mark comes from a page.
void remove_mark_characters(std::string& page);
bool has_mark_characters(std::string_view text);
// The text without them; nothing when it has none.
std::optional<std::string> without_mark_characters(std::string_view text);

// The text without the marks it ends with: what a reader sees last.
std::string_view before_marks(std::string_view text);

// How the text around a mark is laid out: detected text has trimmed lines with blank runs
// as one space; the plain mode's text is as the markup had it.
enum class MarkLayout { Lines, Raw };

// The text with each mark that `line_for(index)` gives a line for split off as that line,
// and every other mark gone (the text around it joined again, as without the picture).
// In lines, the pieces of a split line are trimmed and blank ones go.
std::string replace_marks(std::string_view text,
                          const std::function<std::string(std::size_t)>& line_for,
                          MarkLayout layout);
// The same with every picture left out: the words alone.
std::string without_pictures(std::string_view text, MarkLayout layout);

// Where a kept picture goes: the crawl writes it (the chapter's k-th from 1) and gives the
// file's name and the line that marks it in the chapter file, which the crawl writes in an
// encoding of its choice; or why it could not.
struct KeptImage {
    std::string file;
    std::string line;
    std::string error;
};
using KeepImage = std::function<KeptImage(int k, ImageKind kind, std::string_view bytes)>;

struct IllustrationOutcome {
    bool failed = false;      // the chapter fails: a transfer failed, or a picture was not kept
    bool cancelled = false;   // a stop or the window closing
    bool throttled = false;   // a 429 or 503 answer
    bool overloaded = false;  // timed out or refused
    std::string error;        // why it failed
    std::vector<std::string> notes;  // pictures refused by their bytes or addresses, and why
    std::vector<std::string> lines;  // by mark: the line of the file kept, or empty
    std::vector<std::string> kept;   // each file once, the k-th at k - 1
};

// Fetches the marked pictures. `pause` waits before each request and says false to give
// up. A picture refused for what it is (a web page, too large, a bomb, an address of
// another scheme or, with the request's public_network_only, on the user's own network)
// is noted and left out; one whose transfer fails fails the chapter, so that a retry
// fetches it again. A tiny picture (a tracking pixel) goes without a note, and so does
// one inside a link to another site (an advertisement). Each picture's request names its
// page as the Referer.
IllustrationOutcome take_illustrations(const std::vector<IllustrationSource>& found,
                                       const http::Request& request,
                                       const std::function<bool()>& pause, const KeepImage& keep);

// The bytes of a "data:image/…;base64," address, checked; nothing with a problem when it is
// none, is too large or does not decode.
ImageCheck data_address_image(std::string_view address, std::string& bytes);

}  // namespace paperlark
