// The card's reading of host system packages (the system root, log, latency and control) and
// its replies under the received head, read back by the host classes.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/control.hpp"
#include "runtime/latency.hpp"
#include "runtime/log.hpp"
#include "runtime/system.hpp"

using quil::pkg::runtime::system::command;

namespace {

// Encodes a reply under the head at the front of data. It copies a whole head without a length
// check, so it is called only after a decoder has accepted the input.
template <class Request>
const uint8_t* reply_of(const Request& req, const uint8_t* data, unsigned& size) {
    quil::pkg::head h;
    std::memcpy(&h, data, sizeof(h));
    const uint8_t* out = req.encode(h, size);
    // A null result is tolerated only for sequence number 0, which is why callers test the pointer
    // before reading the reply.
    if (h.seq_num != 0 && (out == nullptr || std::memcmp(out, data, sizeof(h)) != 0))
        __builtin_trap();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An input longer than an unsigned can count is cut to UINT_MAX, not wrapped to a small size.
    const unsigned n = size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(size);

    // The same bytes go to four decoders in turn, and a refusal by one does not stop the next.
    quil::pkg::device::system_response root;
    if (!root.decode(data, n) && root.get_payload() != nullptr)
        __builtin_trap();  // a refused package leaves nothing to read

    quil::pkg::device::latency_response latency;
    if (latency.decode(data, n)) {
        size_t len = 0;
        const void* bytes = latency.get_latency_data(len);
        quil::pkg::device::latency_request reply;
        // The decoded bytes are sent back unchanged, so the host's copy can be compared with the
        // card's.
        if (!reply.set_latency_data(bytes, static_cast<unsigned>(len)))
            __builtin_trap();
        unsigned out_size = 0;
        if (const uint8_t* out = reply_of(reply, data, out_size)) {
            quil::pkg::host::latency_response host;
            if (!host.decode(out, out_size) || host.get_latency_data() != latency.get_latency_data())
                __builtin_trap();
        }
    } else if (!latency.get_latency_data().empty()) {
        // A refused latency package must not leave data behind.
        __builtin_trap();
    }

    quil::pkg::device::log_response log;
    if (log.decode(data, n)) {
        quil::pkg::device::log_request reply;
        // The content is built from both decoded fields, so type 2 with flag 1 gives "2 1", and
        // the host must read exactly that text.
        const std::string text = std::to_string(log.get_type()) + " " + std::to_string(log.get_flag());
        if (!reply.set_name("failed.txt") || !reply.set_content(text.data(), static_cast<unsigned>(text.size())))
            __builtin_trap();
        unsigned out_size = 0;
        if (const uint8_t* out = reply_of(reply, data, out_size)) {
            quil::pkg::host::log_response host;
            if (!host.decode(out, out_size) || host.get_content() != text)
                __builtin_trap();
        }
    }

    quil::pkg::device::control_response control;
    if (control.decode(data, n)) {
        quil::pkg::device::control_request reply;
        const command cmd = control.get_cmd();
        if (cmd == command::SHELL) {
            std::string line = control.get_shell_cmd();
            // Command and arguments are joined with single spaces: "ls" with "-l" becomes "ls -l".
            for (const auto& arg : control.get_shell_args())
                line += " " + arg;
            // The line's length travels as the integer, while the text goes as a C string and so
            // ends at its first NUL byte.
            if (!reply.set_shell_cmd_output(static_cast<int>(line.size()), line.c_str()))
                __builtin_trap();
        } else if (cmd == command::CREATE_CONTEXT) {
            reply.create_context(control.get_pid(), control.get_tid(), control.get_context());
        } else if (cmd == command::DESTROY_CONTEXT) {
            reply.destroy_context(control.get_pid(), control.get_tid(), control.get_context());
        } else {
            // A command added to the decoder's check needs a branch here, or this trap fires on
            // valid input.
            __builtin_trap();  // the check lets no other command through
        }
        unsigned out_size = 0;
        if (const uint8_t* out = reply_of(reply, data, out_size)) {
            // Only the command is compared, not the shell output or the context ids.
            quil::pkg::host::control_response host;
            // a shell line that is not UTF-8 still travels: the reply's output is bytes
            if (!host.decode(out, out_size) || host.get_cmd() != cmd)
                __builtin_trap();
        }
    } else if (control.get_cmd() != command::UNKNOWN) {
        // A refusal must leave the command at UNKNOWN, so that no branch could act on it.
        __builtin_trap();
    }
    return 0;
}
