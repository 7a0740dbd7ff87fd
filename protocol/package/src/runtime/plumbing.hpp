#pragma once

#include <utility>

// Move construction, move assignment and destruction of a package class whose own state is
// `m_impl`: the base part moves with it, so the moved-to object works on the same messages.
#define QUIL_PKG_DEFINE_MOVES(NS, CLS, BASE)                                                      \
    NS::CLS::CLS(CLS&& other) noexcept = default;                                                 \
    NS::CLS& NS::CLS::operator=(CLS&& other) noexcept {                                           \
        if (this != &other) {                                                                     \
            BASE::operator=(std::move(other));                                                    \
            m_impl = std::move(other.m_impl);                                                     \
        }                                                                                         \
        return *this;                                                                             \
    }                                                                                             \
    NS::CLS::~CLS() = default;
