// The parts of the log service that its files share.
#pragma once

#include <cstddef>

namespace zv::sys {

// Target 1: copies a line into the ring (nothing while no console thread exists).
void console_write(const char* data, size_t len);

// Target 2: the syslog client of the process.
void syslog_open(const char* ident, int options, int facility);
void syslog_send(int priority, const char* line);
void syslog_close();

}  // namespace zv::sys
