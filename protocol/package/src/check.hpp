#pragma once

#include <cstdio>

#include "logger.hpp"

// Package library log line: always at error level with the tag "package".
#define PKG_LOG(fmt_text, ...) QUIL_LOG(::spdlog::level::err, "package", fmt_text, ##__VA_ARGS__)

// The red assert line on standard error for hard argument failures; execution goes on.
#define PKG_ASSERT_LINE(fmt_text, ...) \
    std::fprintf(stderr, "\033[1;30;31m[assert][%s][%d]: " fmt_text "\033[0m\n", __func__, __LINE__, ##__VA_ARGS__)
