// How a chapter list was found, and so how its chapters' text is found: the plain rule
// ("dd" rows, the element with the id "content") or detection on any site. The failure
// record keeps it, so that a resumed crawl reads its chapters the same way.
#pragma once

namespace paperlark {

enum class ListMode { Plain, Detected };

}  // namespace paperlark
