#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quil_kernel.hpp"

// Hardware models of the emulated card and its board description, installed into a kernel
// before the modules load.
//
// The 64-bit system timer: a counter at 24 MHz, the 64-bit word at offset 0 of the timer window
// (physical 0x4E09000). Kernel reads get the exact value. While a card process has the window
// mapped ("/dev/mem", until the file it mapped it through is released) a ticker rewrites the word
// every refresh period (default 500 us, QUIL_EMU_TIMER_REFRESH_US or the switch below); with no
// mapping it sleeps, so an idle card costs no wake-ups.
//
// The base module's register files: the clock-enable registers of the four system blocks
// (running at start), the command-DMA engines (push adds a command to the queue up to its
// depth, request runs and empties it: the requested command's chain is executed as
// quil_cdma.hpp says; clear empties it and ends a running chain; the bus-hold register raises
// the bus status) and plain memory for the frame-buffer compression units and selection registers.
//
// Fault switches, through control(key, value) (answer "ok" or "error: ..."):
//   timer.freeze=<ticks>        the counter stays at <ticks> (-1: runs again)
//   timer.refresh_us=<us>       the ticker's period, 10 .. 1000000
// Statistics (empty key): "timer.mappers=<n> timer.refreshes=<n> timer.refresh_us=<us>".
//   clock.<block>=0|1           clock-enable registers of "isp", "mm_part", "mm_core", "npu"
//   cdma<N>.busy_reads=<n>      the next n reads of engine N's request status show busy
//   cdma<N>.axi_busy_reads=<n>  after a bus hold, the first n reads of the bus status show busy
//   cdma<N>.stuck=0|1           requests no longer empty engine N's queue
//   cdma<N>.stall=0|1           requested chains wait (until off again; a clear drops them)
//   cdma<N>.delay_us=<us>       time before each list of a chain
// Statistics also hold "cdma<N>.lists=<n> cdma<N>.chains=<n> cdma<N>.faults=<n> cdma<N>.waiting=<n>".
//   reset                       every switch off
namespace quil::hw {

// The operating points the device tree gives each image engine (Hz, microvolts); the engines run
// at the highest.
inline std::vector<std::pair<unsigned long, unsigned long>> image_engine_opps() {
    return {{350000000ul, 800000ul}, {500000000ul, 850000ul}, {700000000ul, 900000ul}};
}

// A switch value: a whole number, decimal, octal or hexadecimal (strtoll base 0); false for
// anything else.
inline bool parse_switch(const std::string& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

constexpr uint64_t timer_phys = 0x4E09000ull;
constexpr uint64_t timer_hz = 24000000ull;

class board {
public:
    virtual ~board() = default;
    virtual std::string control(const std::string& key, const std::string& value) = 0;
    // The timer's counter now.
    virtual uint64_t ticks() const = 0;
};

// Installs the models and board devices into `k`; null and *error = -errno on failure. The
// board outlives the kernel (destroy the kernel first: its modules still reach the models).
std::unique_ptr<board> install(kern::kernel& k, int* error = nullptr);

}  // namespace quil::hw
