// The chapter text of both modes over arbitrary page text.
#include <string>
#include <vector>

#include "base/codec.h"
#include "fuzz_check.h"
#include "retrieval/chapter.h"
#include "retrieval/continuation.h"
#include "retrieval/detect_encoding.h"
#include "retrieval/detect_text.h"
#include "retrieval/html.h"
#include "retrieval/illustrations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = paperlark::fuzz::as_text(data, size);
    const std::string text = paperlark::chapter_text_from_page(page);
    // The stripping stops only where no tag text is left.
    paperlark::fuzz::require(paperlark::fuzz::no_tag_left(text), "a tag survived in chapter text");
    const std::string found = paperlark::detect_chapter_text(page);
    // Lines are trimmed and none is blank.
    paperlark::fuzz::require(found.find("\n\n") == std::string::npos && !found.starts_with('\n') &&
                                 !found.ends_with('\n') && !found.empty(),
                             "a blank line in detected text");
    // The encoding found is one that decodes, whatever the bytes declare.
    paperlark::fuzz::require(paperlark::codec::known(paperlark::detect_encoding(page, page)),
                             "an unknown encoding detected");
    if (const auto counter = paperlark::page_counter(page))
        paperlark::fuzz::require(counter->first >= 1 && counter->first <= counter->second,
                                 "a page counter out of order");
    paperlark::fuzz::require(page.starts_with(paperlark::without_unfinished_notice(page)),
                             "a notice removed from inside the text");

    // Illustrations: every mark in the text stands for one picture found, once, and none
    // is left once they are replaced.
    std::string cleaned(page);
    paperlark::remove_mark_characters(cleaned);
    if (paperlark::html::nests_too_deep(cleaned)) return 0;
    const paperlark::html::Document doc(cleaned);
    for (const bool detected : {true, false}) {
        paperlark::IllustrationMarks marks;
        const std::string marked =
            detected ? paperlark::detect_chapter_text(doc, nullptr, nullptr, &marks)
                     : paperlark::chapter_text_from_document(doc, nullptr, nullptr, &marks);
        std::vector<int> seen(marks.found().size());
        bool out_of_range = false;
        const paperlark::MarkLayout layout =
            detected ? paperlark::MarkLayout::Lines : paperlark::MarkLayout::Raw;
        const std::string replaced = paperlark::replace_marks(
            marked,
            [&](std::size_t index) {
                if (index >= seen.size()) {
                    out_of_range = true;
                } else {
                    ++seen[index];
                }
                return std::string("[插图]");
            },
            layout);
        paperlark::fuzz::require(!out_of_range, "a mark of no picture");
        for (const int times : seen)
            paperlark::fuzz::require(times == 1, "a picture not marked once");
        // Without its pictures the text is as it was without marks; noncharacters, which
        // character references may give, are no text with them. Detected text of pictures
        // alone is none; the fetch says so then.
        const std::string none = paperlark::without_pictures(marked, layout);
        const std::string plain = detected ? paperlark::detect_chapter_text(doc)
                                           : paperlark::chapter_text_from_document(doc, nullptr);
        paperlark::fuzz::require(paperlark::has_mark_characters(plain) || none == plain ||
                                     (detected && none.empty() && plain == "None"),
                                 "pictures left out change the text");
        paperlark::fuzz::require(replaced.find("\xEF\xB7\x90") == std::string::npos &&
                                     replaced.find("\xEF\xB7\x91") == std::string::npos,
                                 "a mark left in the text");
    }
    return 0;
}
