#include "crawl/in_flight.h"

#include <algorithm>

namespace paperlark {

namespace {

constexpr std::size_t kStartsMeasured = 8;
constexpr double kWider = 1.25;
// Per clean chapter: some 45 chapters win back a cut, so that a site that blocks above a
// rate is pressed rarely.
constexpr double kNarrower = 0.995;
constexpr double kWidestGap = 60;
constexpr double kNoGap = 0.001;

}  // namespace

InFlightLimit::InFlightLimit(int most) : m_most(std::max(most, 1)), m_now(std::min(2, m_most)) {}

void InFlightLimit::started(double at) {
    m_starts.push_back(at);
    if (m_starts.size() > kStartsMeasured) m_starts.pop_front();
}

void InFlightLimit::chapter_came(ChapterOutcome outcome, double started_at) {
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
            if (m_cut && started_at <= *m_cut) break;
            m_now = std::max(1, m_now / 2);
            m_clean = 0;
            double spacing = 0;
            if (m_starts.size() >= 2)
                spacing =
                    (m_starts.back() - m_starts.front()) / static_cast<double>(m_starts.size() - 1);
            m_gap = std::min(kWidestGap, std::max(spacing, m_gap) * kWider);
            m_cut = m_starts.empty() ? started_at : std::max(started_at, m_starts.back());
            break;
        }
        case ChapterOutcome::Failed:
            break;
    }
}

}  // namespace paperlark
