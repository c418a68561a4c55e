// The local clock and the blocking pause of the timed retry, behind a seam so that
// tests neither sleep nor depend on the time of day.
#pragma once

#include <string>

namespace paperlark {

class Clock {
  public:
    virtual ~Clock() = default;
    // Local date and time as "%Y-%m-%d %H:%M:%S".
    virtual std::string local_time_text() = 0;
    // Blocks for the given seconds (fractions allowed); processes no events.
    virtual void wait_seconds(double seconds) = 0;
};

Clock& system_clock();

}  // namespace paperlark
