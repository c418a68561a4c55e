// The table of contents of both modes over arbitrary page text.
#include "fuzz_check.h"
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
    return 0;
}
