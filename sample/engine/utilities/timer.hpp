// The stopwatch of the timed runs: runs from construction, on the steady clock.
#pragma once

#include <chrono>

namespace utilities {

class timer {
public:
    timer() : start_(std::chrono::steady_clock::now()), end_(start_) {}
    void stop() { end_ = std::chrono::steady_clock::now(); }
    // Milliseconds from start to stop (stopping now when not stopped yet), in whole microseconds.
    float elapsed() {
        if (end_ <= start_) stop();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(end_ - start_).count();
        return static_cast<float>(us) / 1000.0f;
    }

private:
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace utilities
