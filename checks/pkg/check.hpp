#pragma once

#include <gtest/gtest.h>

#include <string>

// Non-fatal checks reported at a given source position with the expression texts of the case
// that makes them (the case rows build those texts from their API and argument names).
namespace quil {
namespace checks {

struct where {
    const char* file;
    int line;
};

template <class A, class B>
void expect_eq(const where& at, const std::string& a_text, const std::string& b_text, const A& a, const B& b) {
    if (a == b) return;
    ADD_FAILURE_AT(at.file, at.line) << "Expected equality of these values:\n  " << a_text
                                     << "\n    Which is: " << ::testing::PrintToString(a) << "\n  " << b_text
                                     << "\n    Which is: " << ::testing::PrintToString(b);
}

inline void expect_true(const where& at, const std::string& text, bool value) {
    expect_eq(at, "true", text, true, value);
}

inline void expect_package(const where& at, const std::string& text, const void* pkg) {
    if (pkg != nullptr) return;
    ADD_FAILURE_AT(at.file, at.line) << "Expected: (nullptr) != (" << text << "), actual: NULL vs NULL";
}

// By value: the operands may be fields of the packed frame head.
template <class T>
T copy(T value) {
    return value;
}

}  // namespace checks
}  // namespace quil

// EXPECT_EQ over copies of the two operands, reported with their texts.
#define QUIL_EXPECT_EQ(a, b) \
    ::quil::checks::expect_eq(::quil::checks::where{__FILE__, __LINE__}, #a, #b, ::quil::checks::copy(a), ::quil::checks::copy(b))
