// The fixture of the card check programs: every case keeps its state in locals and releases what
// it acquired; the card was made active by the entry point.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "quil_base.h"
#include "utils/randomizer.hpp"

class quilrtDeviceTest : public testing::Test {
protected:
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    static quil::randomizer m_random;
};

namespace quil::checks {

// Runs its release when the case leaves its scope, also through a failed fatal assertion, so a
// failing case leaves nothing to the cases after it.
class scope_guard {
public:
    explicit scope_guard(std::function<void()> release) : m_release(std::move(release)) {}
    ~scope_guard() {
        if (m_release) m_release();
    }
    scope_guard(const scope_guard&) = delete;
    scope_guard& operator=(const scope_guard&) = delete;
    // The case released it itself.
    void dismiss() { m_release = nullptr; }

private:
    std::function<void()> m_release;
};

}  // namespace quil::checks
