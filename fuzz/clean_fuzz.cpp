// The cleaning rules: a rules text of arbitrary content, read, written back and read
// again, then applied to a chapter as the merge and the dialog's preview apply it. The
// input is the rules text, a line "---", then the chapter; without that line the input
// is both.
#include <algorithm>
#include <string>
#include <vector>

#include "base/fold.h"
#include "book/cleaning.h"
#include "fuzz_check.h"

namespace {

namespace cleaning = paperlark::cleaning;
using paperlark::fuzz::require;

constexpr std::string_view kSeparator = "\n---\n";

std::size_t line_count(std::string_view text) {
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = paperlark::fuzz::as_text(data, size);
    const std::size_t cut = input.find(kSeparator);
    const std::string_view rules_text = cut == input.npos ? input : input.substr(0, cut);
    const std::string_view chapter =
        cut == input.npos ? input : input.substr(cut + kSeparator.size());

    // What the rules file keeps reads back as the same rules: none lost, none turned
    // from plain text into a pattern or back, each matching what it matched.
    std::vector<cleaning::Rule> rules = cleaning::parse_rules(rules_text);
    std::vector<std::string> lines;
    for (const cleaning::Rule& rule : rules) {
        require(!rule.line.empty() && !rule.line.starts_with('#') &&
                    rule.line.find('\n') == std::string::npos,
                "a rule that is no rule");
        lines.push_back(rule.line);
    }
    const std::string written = cleaning::rules_file_text(lines, true);
    require(cleaning::wants_simplified(written), "the Simplified Chinese line lost");
    const std::vector<cleaning::Rule> again = cleaning::parse_rules(written);
    require(again.size() == rules.size(), "a rule lost in the rules file");
    for (std::size_t i = 0; i < rules.size(); ++i) {
        require(again[i].regex == rules[i].regex, "a rule read back as another kind");
        require(paperlark::fold::text(again[i].line) == paperlark::fold::text(rules[i].line),
                "a rule read back as another text");
    }

    // Found lines, chosen: plain text however they begin, before the user's rules.
    const std::vector<std::string> found(lines.begin(), lines.begin() + (lines.size() + 1) / 2);
    const std::vector<cleaning::Rule> chosen =
        cleaning::parse_rules(cleaning::chosen_rules_text(found, rules_text));
    require(chosen.size() == found.size() + rules.size(), "a chosen rule lost");
    for (std::size_t i = 0; i < found.size(); ++i)
        require(!chosen[i].regex, "a found line read as a pattern");

    // The rules on the chapter: cuts in order inside each line, the heading kept, and
    // each line removed counted.
    cleaning::Cleaner cleaner(rules);
    std::size_t from = 0;
    for (bool heading = true; from <= chapter.size(); heading = false) {
        const std::size_t end = std::min(chapter.find('\n', from), chapter.size());
        const std::string_view line = chapter.substr(from, end - from);
        if (!heading) {
            const cleaning::LineVerdict verdict = cleaner.judge(line);
            std::size_t after = 0;
            for (const auto& [a, b] : verdict.cuts) {
                require(after <= a && a < b && b <= line.size(), "a cut out of order");
                after = b;
            }
            require(!verdict.removed || verdict.cuts.empty(), "a line removed and cut");
        }
        if (end == chapter.size()) break;
        from = end + 1;
    }
    cleaning::Counts counts;
    const std::string cleaned = cleaner.clean(chapter, counts);
    const std::string_view heading = chapter.substr(0, chapter.find('\n'));
    require(cleaned.starts_with(heading), "the heading changed");
    require(cleaned.size() <= chapter.size(), "the cleaned chapter grew");
    // A last line removed leaves the line feed before it.
    const bool last_gone = cleaned.ends_with('\n') && !chapter.ends_with('\n');
    require(line_count(cleaned) + counts.lines == line_count(chapter) + (last_gone ? 1 : 0),
            "lines removed and not counted");

    // The dialog's finder over the same chapter, counted with the same rules.
    cleaning::Finder finder;
    finder.add_chapter(chapter);
    for (const cleaning::Candidate& c : finder.candidates())
        require(!c.text.empty() && c.chapters == 1, "a candidate of no chapter");
    std::size_t removed = 0;
    std::size_t fragments = 0;
    finder.count(cleaner, removed, fragments);
    require(removed < line_count(chapter), "more lines counted than there are");
    // The dialog's count is what the merge removes, unless a pattern timed out on some
    // line in one of the two.
    const bool timed_out = std::any_of(rules.begin(), rules.end(), [](const cleaning::Rule& r) {
        return r.regex && !r.error.empty() && !r.error.starts_with("正则表达式");
    });
    require(timed_out || (removed == counts.lines && fragments == counts.fragments),
            "the count differs from the merge");
    return 0;
}
