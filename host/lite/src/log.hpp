#pragma once

// One log call per level for the lite sources; each file names its component tag `k_tag`.
#include "logger.hpp"

#define LITE_E(fmt_text, ...) QUIL_LOG(::spdlog::level::err, k_tag, fmt_text, ##__VA_ARGS__)
#define LITE_W(fmt_text, ...) QUIL_LOG(::spdlog::level::warn, k_tag, fmt_text, ##__VA_ARGS__)
#define LITE_I(fmt_text, ...) QUIL_LOG(::spdlog::level::info, k_tag, fmt_text, ##__VA_ARGS__)
#define LITE_D(fmt_text, ...) QUIL_LOG(::spdlog::level::debug, k_tag, fmt_text, ##__VA_ARGS__)
