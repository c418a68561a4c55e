// A zoo of small novel sites, one per layout family, each with the traps of real sites
// (a block of the latest chapters, other books, navigation, comments, advertisements, a
// contents page split over pages), generated here from the chapters' own text so that a
// test can compare what the detection found with what each site was made from.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace paperlark::testing {

struct ZooChapter {
    std::string title;
    std::string path;                     // where the chapter page is served
    std::vector<std::string> paragraphs;  // its running text
    std::string text() const;             // the paragraphs, one a line
};

struct ZooSite {
    std::string family;
    std::string contents_path;                 // the first page of the contents
    std::map<std::string, std::string> pages;  // path → page; "{origin}" stands for the server
    std::vector<ZooChapter> chapters;          // in reading order
};

std::vector<ZooSite> zoo_sites();

// Serves every page of the site, "{origin}" replaced by the server's address.
void serve_site(TestServer& server, const ZooSite& site);

}  // namespace paperlark::testing
