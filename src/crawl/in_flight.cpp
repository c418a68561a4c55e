#include "crawl/in_flight.h"

#include <algorithm>
#include <vector>

namespace paperlark {

namespace {

constexpr std::size_t kStartsMeasured = 8;
constexpr double kWider = 1.5;
// Per clean chapter: some 80 chapters win back a cut, so that a site that blocks above a
// rate is pressed rarely.
constexpr double kNarrower = 0.995;
constexpr double kWidestGap = 60;
constexpr double kNoGap = 0.001;

}  // namespace

// The median time between the last starts: a pause for the back-off among them is not
// the pace that strained the site.
double InFlightLimit::usual_spacing() const {
    if (m_starts.size() < 2) return 0;
    std::vector<double> spacings;
    for (std::size_t i = 1; i < m_starts.size(); ++i)
        spacings.push_back(m_starts[i] - m_starts[i - 1]);
    const auto middle = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
    std::nth_element(spacings.begin(), middle, spacings.end());
    return *middle;
}

InFlightLimit::InFlightLimit(int most) : m_most(std::max(most, 1)), m_now(std::min(2, m_most)) {}

void InFlightLimit::started(double at) {
    m_starts.push_back(at);
    if (m_starts.size() > kStartsMeasured) m_starts.pop_front();
}

bool InFlightLimit::chapter_came(ChapterOutcome outcome, double started_at) {
    switch (outcome) {
        case ChapterOutcome::Clean:
            if (m_now < m_most && ++m_clean >= m_most) {
                ++m_now;
                m_clean = 0;
            }
            m_gap *= kNarrower;
            if (m_gap < kNoGap) m_gap = 0;
            break;
        case ChapterOutcome::Strained: {
            if (m_cut && started_at <= *m_cut) return false;
            m_now = std::max(1, m_now / 2);
            m_clean = 0;
            m_gap = std::min(kWidestGap, std::max(usual_spacing(), m_gap) * kWider);
            m_cut = m_starts.empty() ? started_at : std::max(started_at, m_starts.back());
            break;
        }
        case ChapterOutcome::Failed:
            break;
    }
    return true;
}

}  // namespace paperlark
