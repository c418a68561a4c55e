// What "清理广告后合并" offers in its dialog (the lines found in the chapters, the rules
// kept with the book, a preview) and what the user chooses there. Plain data; the
// window shows it, the book layer acts on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace paperlark {

struct FoundLine {
    std::string text;
    std::size_t chapters = 0;  // how many hold it
    bool fragment = false;     // a part of a paragraph, cut from it
    bool checked = false;      // offered for removal
};
struct RemovalCount {
    std::size_t lines = 0;
    std::size_t fragments = 0;
    std::vector<std::string> errors;  // by rule, why it was not (wholly) used; "" when it was
};
struct CleaningOffer {
    std::size_t chapters = 0;
    std::vector<FoundLine> found;
    std::string rules;  // the user's own rules, one a line, as saved with the book
    bool simplify = false;
    std::vector<std::string> preview;  // the first chapters' texts
    // What the whole book would lose by these rules (one a line); the found lines that
    // are checked are plain rules. Made to run on a thread of its own: `progress` gets
    // the lines judged and their number as it goes, and a set `cancel` ends it early.
    using Progress = std::function<void(std::size_t done, std::size_t total)>;
    std::function<RemovalCount(const std::string& rules, const std::atomic<bool>& cancel,
                               const Progress& progress)>
        count;
};
enum class CleaningAction { Cancel, Merge, Epub };
struct CleaningChoice {
    CleaningAction action = CleaningAction::Cancel;
    std::vector<bool> checked;  // by found line
    std::string rules;
    bool simplify = false;
};

}  // namespace paperlark
