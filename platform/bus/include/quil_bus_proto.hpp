#pragma once

#include <cstdint>

// Requests to the bus process on "<run dir>/bus.sock" (SOCK_SEQPACKET, one request, one reply;
// a connection that allocated ports or opened a port end holds them until it ends).
namespace quil::emu::busproto {

enum op : uint32_t {
    OP_PING = 1,       // reply: result = bus pid
    OP_ALLOC_PORTS,    // card, count -> set id and ports; owned by this connection
    OP_RELEASE_PORTS,  // set id
    OP_OPEN_PORT,      // card, port, side -> the side's end (descriptor); leased to this connection
    OP_PORT_STATE,     // card, port -> state
    OP_STATUS,         // reply: text
    OP_SHUTDOWN,       // stop the platform
    OP_REPLY,
};

enum side : int32_t { SIDE_HOST = 0, SIDE_CARD = 1 };
enum state : int32_t { PORT_LIVE = 0, PORT_GONE = 1 };  // gone: released, closed or unknown

constexpr uint32_t max_ports_per_set = 16;
// Port sets one connection, and one host process over all its connections and driver files, may
// hold at once; more are refused with -EMFILE.
constexpr uint32_t max_sets_per_connection = 16;
constexpr uint32_t max_sets_per_process = 64;

struct request {
    uint32_t op;
    int32_t card;
    int32_t port;
    int32_t side;
    uint32_t count;
    uint32_t pad;
    uint64_t set_id;
};

struct reply {
    uint32_t op;
    int32_t result;  // >= 0 or -errno
    uint64_t set_id;
    int32_t state;
    uint32_t count;
    int32_t ports[max_ports_per_set];
};

}  // namespace quil::emu::busproto
