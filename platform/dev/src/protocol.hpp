#pragma once

#include <cstddef>
#include <cstdint>

// Messages between the device-node seam (caller side) and a driver process. One SOCK_SEQPACKET
// connection per open file (the file's primary connection: open, wake-ups, release on close) and
// call channels (one call at a time each): the first comes with the open reply, further ones are
// attached to the file by connecting again. A primary connection whose file was released with
// OP_RELEASE may open the next file of its process, keeping its first channel; its end releases
// the file open on it unless a holder connection (OP_SHARE, a child that inherited the file)
// still lives: the file is released when its last holder ends. Each call channel is served as the
// process that connected it.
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
    OP_RELEASE,       // on the primary connection: release the file and keep the connection for a
                      // later open (OP_OPEN again) of the same process; answered with OP_REPLY
                      // (read before the next open's answer when open_flag_release_unawaited)
    OP_SHARE,         // on a file's primary or holder connection, before a fork: the descriptor
                      // attached is a holder connection of the file for the child that inherits
                      // it (wake-ups; the file lives until its last holder ends); no answer
};

struct open_req {
    uint32_t op;
    int32_t flags;
};
// A request that the caller's seam answers itself while the driver's shared page allows it: it
// succeeds when the record's range [address, address + size) lies in memory the file mapped into
// the caller, and counts in the page; anything else goes to the driver.
struct local_ioctl {
    uint64_t request;
    uint32_t addr_offset;  // u64 memory-file offset in the record
    uint32_t size_offset;  // u32 byte count in the record
};
constexpr size_t max_local_ioctls = 4;
// The driver's shared page (attached to the open reply, after the call channel, when local_count > 0): word 0 holds one
// bit per local request that must go to the driver for now (a fault switch), words 1.. the
// counters of the local requests in table order.
constexpr size_t shared_page_size = 4096;
// A wait that the caller's seam serves on the driver's wait page (read-only for callers) while
// the page lets it: the record's u16 key names a word of the page, which the driver keeps as
// wait_word() makes it (the waiting process's own pid, a generation, a state). A key whose word
// is this process's and done succeeds at once; running: the seam waits on the word (a futex)
// until it changes, then done succeeds, withdrawn (same generation) fails with
// `withdrawn_errno`, anything else goes to the driver, as every other case does.
struct local_wait {
    uint64_t request;
    uint32_t key_offset;       // u16 key in the record
    int32_t withdrawn_errno;   // positive errno
};
constexpr size_t max_local_waits = 2;
constexpr int local_wait_slices = 100;  // of 50 ms: a local wait whose word stays goes to the driver
constexpr size_t wait_page_words = 512;  // 4 KiB
constexpr size_t wait_remote_word = wait_page_words - 1;  // bit i: local wait i goes to the driver
enum wait_state : uint32_t { WAIT_NONE = 0, WAIT_RUNNING = 1, WAIT_DONE = 2, WAIT_WITHDRAWN = 3 };
// Bits 0..31: the owner's pid as it sees itself; 32..61: generation; 62..63: state. The upper
// half (the futex word) changes with every state or generation change.
constexpr uint64_t wait_word(uint32_t own_pid, uint32_t gen, wait_state st) {
    return (static_cast<uint64_t>((static_cast<uint32_t>(st) << 30) | (gen & 0x3FFFFFFFu)) << 32) | own_pid;
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the futex word is the upper half of a wait word");
struct open_rep {
    uint32_t op;
    int32_t result;   // 0 or -errno
    uint64_t file_id;
    uint64_t token;
    int32_t driver_pid;
    int32_t ptracer_pid;  // the process that callers allow to read their memory
    uint32_t local_count;
    uint32_t channel;     // 1: the first descriptor attached is the file's first call channel;
                          // 2: the connection's channel from its earlier file serves this one
    local_ioctl local[max_local_ioctls];
    uint32_t wait_count;  // > 0: the wait page follows the other descriptors attached
    uint32_t flags;       // open_flag_*
    local_wait waits[max_local_waits];
};
// The file's release changes nothing its process waits for: a close that keeps the connection
// sends OP_RELEASE and returns, and the next open on the connection reads the release's answer.
constexpr uint32_t open_flag_release_unawaited = 1;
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
