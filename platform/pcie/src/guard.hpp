#pragma once

#include <exception>

#include "quil_emu/log.hpp"
#include "zv_pcie.h"

namespace quil::emu {

// Runs the body of an exported function: no exception leaves it.
template <typename Body>
int32_t pcie_guard(const char* func, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        QUIL_EMU_LOG(error, "pcie", "{}: {}", func, e.what());
    } catch (...) {
        QUIL_EMU_LOG(error, "pcie", "{}: unknown exception", func);
    }
    return ZV_PCIE_ERR_FAIL;
}

}  // namespace quil::emu
