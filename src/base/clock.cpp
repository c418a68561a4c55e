/*
 * Gives the program one shared Clock, built on first use, that reads local time.
 */
#include "base/clock.h"

#include <ctime>

namespace paperlark {

namespace {

class SystemClock : public Clock {
  public:
    std::string local_time_text() override {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // Ample for the 19 characters of a four-digit year's text.
        char buf[32];
        std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(buf, n);
    }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace paperlark
