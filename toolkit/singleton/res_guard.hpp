#pragma once

#include <utility>

namespace quil {

// Runs a function when the scope ends, unless dismissed.
template <typename F>
class res_guard {
public:
    explicit res_guard(F f) : m_f(std::move(f)) {}
    ~res_guard() {
        if (m_armed)
            m_f();
    }
    res_guard(const res_guard&) = delete;
    res_guard& operator=(const res_guard&) = delete;
    void dismiss() { m_armed = false; }

private:
    F m_f;
    bool m_armed = true;
};

}  // namespace quil
