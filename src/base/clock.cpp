#include "base/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace paperlark {

namespace {

class SystemClock : public Clock {
  public:
    std::string local_time_text() override {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char buf[32];
        std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(buf, n);
    }
    void wait_seconds(double seconds) override {
        // Beyond a few decades the duration would overflow the clock's count.
        constexpr double kLongest = 1e9;
        if (seconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, kLongest)));
        }
    }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace paperlark
