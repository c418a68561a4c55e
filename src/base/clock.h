// The local clock, behind a seam so that tests do not depend on the time of day.
#pragma once

#include <string>

namespace paperlark {

class Clock {
  public:
    virtual ~Clock() = default;
    // Local date and time as "%Y-%m-%d %H:%M:%S".
    virtual std::string local_time_text() = 0;
};

Clock& system_clock();

}  // namespace paperlark
