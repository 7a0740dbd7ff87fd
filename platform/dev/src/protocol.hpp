#pragma once

#include <cstddef>
#include <cstdint>

// Messages between the device-node seam (caller side) and a driver process. One SOCK_SEQPACKET
// connection per open file (the file's primary connection: open, wake-ups, release on close) and
// any number of call channels attached to it (one call at a time each).
namespace quil::emu::devproto {

enum op : uint32_t {
    OP_OPEN = 1,      // first message of a primary connection
    OP_ATTACH,        // first message of a call channel
    OP_CONTROL,       // first and only request of a control connection (fault switches, stats)
    OP_IOCTL,
    OP_MMAP,
    OP_POLL,
    OP_READ,
    OP_WRITE,
    OP_REPLY,         // the answer to a call
    OP_CB_MAP,        // driver asks the caller to map a memory range (memory file descriptor attached)
    OP_CB_TRANSLATE,  // driver asks the caller where an address of it is mapped
    OP_CB_ANSWER,     // the caller's answer to a callback
    OP_WAKE,          // on the primary connection: the file's state may have changed
    OP_CB_UNMAP,      // driver asks the caller to remove a mapping the seam made
};

struct open_req {
    uint32_t op;
    int32_t flags;
};
struct open_rep {
    uint32_t op;
    int32_t result;   // 0 or -errno
    uint64_t file_id;
    uint64_t token;
    int32_t driver_pid;
    int32_t ptracer_pid;  // the process that callers allow to read their memory
};
struct attach_req {
    uint32_t op;
    uint32_t pad;
    uint64_t file_id;
    uint64_t token;
};
struct call_req {
    uint32_t op;
    int32_t prot;      // mmap
    int32_t flags;     // mmap
    uint32_t events;   // poll
    uint64_t a;        // ioctl: request; mmap: length; read/write: buffer address
    uint64_t b;        // ioctl: argument; mmap: offset; read/write: length
};
struct reply {
    uint32_t op;
    uint32_t count;    // mmap: number of segments that follow
    int64_t result;    // >= 0 or -errno
};
struct segment {
    uint64_t offset;   // in the memory file
    uint64_t length;
};
constexpr size_t max_segments = 256;
struct mmap_rep {
    reply head;
    segment segs[max_segments];
};
struct cb_req {
    uint32_t op;
    int32_t prot;
    uint64_t addr;     // translate, unmap: caller address
    uint64_t offset;   // map: offset in the attached memory file
    uint64_t length;
};
struct cb_answer {
    uint32_t op;
    int32_t result;    // 0 or -errno
    uint64_t addr;     // map: where it was mapped
    uint64_t dev;      // translate: memory file identity and offset
    uint64_t ino;
    uint64_t offset;
};
struct control_req {
    uint32_t op;
    uint32_t pad;
    char key[64];
    char value[192];
};
constexpr size_t control_reply_max = 4096;
struct wake_msg {
    uint32_t op;
};

}  // namespace quil::emu::devproto
