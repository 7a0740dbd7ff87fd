#pragma once

#include "logger.hpp"

// Every line of the PCIe transport: "[pcie][function][line]: ...".
#define PCIE_LOG(level, ...) QUIL_LOG(level, "pcie", __VA_ARGS__)
#define PCIE_ERR(...) PCIE_LOG(spdlog::level::err, __VA_ARGS__)
#define PCIE_INFO(...) PCIE_LOG(spdlog::level::info, __VA_ARGS__)
