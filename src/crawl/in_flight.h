// How hard a parallel crawl may press a site: how many chapter requests may be in flight
// at once, and how far apart their starts must be. It starts at two in flight, no
// spacing, and grows by one after every PARALLEL chapters that come through clean, up to
// PARALLEL. A sign of strain (a block page, a 429 or 503, a time-out, a refused
// connection) halves the number in flight (at least one) and spaces the starts half as
// wide again as they were, so that a site that counts requests per second is kept under its
// count; clean chapters then narrow the spacing slowly. The answers to requests started
// before a cut tell nothing new and cut nothing more. Times are seconds on a steady clock.
#pragma once

#include <deque>
#include <optional>

namespace paperlark {

enum class ChapterOutcome {
    Clean,     // saved with its text
    Failed,    // failed for a reason of its own (no content, an error page)
    Strained,  // a block page, a 429 or 503, a time-out or a refused connection
};

class InFlightLimit {
  public:
    explicit InFlightLimit(int most);

    int now() const { return m_now; }
    // The seconds from one start to the next, at least.
    double gap() const { return m_gap; }
    void started(double at);
    // False for a strain that tells nothing new: its request started before the last cut.
    bool chapter_came(ChapterOutcome outcome, double started_at);

  private:
    double usual_spacing() const;

    int m_most;
    int m_now;
    int m_clean = 0;  // clean chapters since the number in flight last changed
    double m_gap = 0;
    std::optional<double> m_cut;  // the last start before the last cut
    std::deque<double> m_starts;  // the last few starts
};

}  // namespace paperlark
