// The table of contents of both modes, and the book's information, over arbitrary page text.
#include "fuzz_check.h"
#include "retrieval/book_page.h"
#include "retrieval/detect_toc.h"
#include "retrieval/toc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = paperlark::fuzz::as_text(data, size);
    paperlark::extract_toc(page);
    const paperlark::DetectedToc toc = paperlark::detect_toc(page, "http://a.example/book/1/");
    for (const paperlark::TocRow& row : toc.rows) {
        // Rows are whole web addresses without fragment.
        paperlark::fuzz::require(
            row.href.starts_with("http://") || row.href.starts_with("https://"),
            "a detected row that is no web address");
        paperlark::fuzz::require(row.href.find('#') == std::string::npos,
                                 "a detected row with a fragment");
    }
    // A cover is a web address, never another scheme's.
    const paperlark::BookInfo info =
        paperlark::find_book_info(page, "http://a.example/book/1/", "书");
    paperlark::fuzz::require(info.cover.empty() || info.cover.starts_with("http://") ||
                                 info.cover.starts_with("https://"),
                             "a cover that is no web address");
    return 0;
}
