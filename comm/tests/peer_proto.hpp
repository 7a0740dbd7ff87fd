#pragma once

// Commands that the test card peer serves over the link. Each package starts with a frame head;
// its type selects the command, and the reply goes back the way the request came (plain or
// transfer) unless stated.

#include <cstdint>

#include "quil_package.hpp"

namespace peer {

enum command : uint32_t {
    ECHO = 0x00000100,              // the same bytes back
    ALLOC = 0x00000200,             // {u32 size} -> {u64 phy}: card memory kept until exit
    READ = 0x00000300,              // {u64 phy, u32 size} -> the bytes, always as a transfer
    FILL = 0x00000400,              // {u64 phy, u32 size, u32 seed}: pattern(size, seed) -> head only
    EXIT = 0x00000500,              // close the link and exit 0
    DIE = 0x00000600,               // {u32 ms}: _exit(3) after ms, whatever runs
    ROGUE_OVERSIZE = 0x00000700,    // announce a transfer far above any limit, then send a marker
    ROGUE_TASK_DONE = 0x00000800,   // report a DMA chunk larger than announced, then send a marker
    MARKER = 0x00000900,            // what the rogue commands send after misbehaving (card to host)
    RAW_SEND = 0x00000A00,          // {u16 length, bytes}...: written as they are on the card's transfer send port
};

#pragma pack(push, 1)
struct alloc_req {
    quil::pkg::head head;
    uint32_t size;
};
struct alloc_rsp {
    quil::pkg::head head;
    uint64_t phy;
};
struct mem_req {
    quil::pkg::head head;
    uint64_t phy;
    uint32_t size;
    uint32_t seed;
};
struct die_req {
    quil::pkg::head head;
    uint32_t ms;
};
#pragma pack(pop)

// Exit codes of the peer program.
enum exit_code : int {
    EXIT_OK = 0,            // EXIT command, or the host closed the link
    EXIT_USAGE = 1,
    EXIT_OPEN_FAILED = 2,   // open (and its handshake) failed
    EXIT_DIED = 3,          // DIE command
    EXIT_HANDSHAKE_OK = 4,  // handshake-only mode succeeded
    EXIT_SURVIVED = 5,      // --survive: every call returned at once after the peer died
    EXIT_FAULTS = 64,       // --survive: plus the comm_test::hangup_fault bits found
};

}  // namespace peer
