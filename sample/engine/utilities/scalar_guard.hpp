// A value with the function that releases it when the guard goes out of scope.
#pragma once

#include <functional>
#include <utility>

namespace utilities {

template <typename T>
class scalar_guard {
public:
    scalar_guard(T value, std::function<void(T&)> destructor)
        : instance_(std::move(value)), destructor_(std::move(destructor)) {}
    scalar_guard(const std::function<T()>& make, std::function<void(T&)> destructor)
        : instance_(make()), destructor_(std::move(destructor)) {}
    ~scalar_guard() {
        if (destructor_) destructor_(instance_);
    }
    scalar_guard(const scalar_guard&) = delete;
    scalar_guard& operator=(const scalar_guard&) = delete;
    T& get() { return instance_; }

private:
    T instance_;
    std::function<void(T&)> destructor_;
};

}  // namespace utilities
