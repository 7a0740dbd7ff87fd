#pragma once

// The call object of a host proxy: one module request and one module response, and `invoke`,
// which sends the request as a task of the calling thread's default stream and leaves the
// decoded reply in `m_rsp`. A module class derives from it, adds one method per card function
// and lives on the caller's stack for one call.

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <exception>
#include <new>
#include <tuple>
#include <utility>

#include "logger.hpp"
#include "quil_package.hpp"
#include "quil_rt_api.h"
#include "quil_rt_task.h"
#include "quil_token.h"
#include "native/modules.hpp"

namespace quil {
namespace proxy {

// 0x8130MMCC: a failure of the proxy of native module MM.
constexpr int32_t proxy_error(pkg::native::module m, uint32_t code) {
    return static_cast<int32_t>(0x81300000u | (static_cast<uint32_t>(m) & 0xFFu) << 8 | (code & 0xFFu));
}

template <class REQ, class RSP>
class native {
public:
    explicit native(pkg::native::module m) : m_module(m) {}
    native(const native&) = delete;
    native& operator=(const native&) = delete;

    // `timeout` in ms, lengthened by 3000 when not negative (negative: no limit; a dead link still
    // ends the wait). `rt_env`, when given, receives the stream's environment before anything is
    // sent. 0 when a reply was received and decoded; the reply's id and elements are the
    // caller's to check.
    virtual int32_t invoke(int32_t timeout, quilrtEnvironment* rt_env) {
        const int32_t wait = wait_time(timeout);
        quilrtContext ctx = nullptr;
        quilrtStream stream = nullptr;
        quilrtEnvironment env{};
        if (quilError rc = quilrtGetCurrentContext(&ctx))
            return rc;
        if (quilError rc = quilrtGetDefaultStream(ctx, &stream))
            return rc;
        if (quilError rc = quilrtGetEnviromentByStream(stream, &env))
            return rc;
        if (rt_env)
            *rt_env = env;
        const uint64_t token = quilrtGetToken();
        pkg::head h{};
        h.type = (static_cast<uint32_t>(m_req.get_api()) & 0xFFu) << 16 | static_cast<uint32_t>(m_module) << 8 | 1u;
        h.seq_num = token;
        h.device = static_cast<uint32_t>(env.device);
        h.context = static_cast<uint32_t>(env.context);
        h.stream = static_cast<uint32_t>(env.stream);
        m_req.set_env(pkg::environment{process_id(), thread_id()});
        unsigned size = 0;
        const uint8_t* package = m_req.encode(h, size);
        if (package == nullptr || size == 0)
            return proxy_error(m_module, 0x08);
        quilrtTask task = nullptr;
        // waited for at once: sent on this thread when the stream is idle
        if (quilError rc = quilrtSendTask(&task, stream, token, package, size, wait, true, -1))
            return rc;
        struct task_guard {
            quilrtTask t;
            ~task_guard() { (void)quilrtDestoryTask(t); }
        } guard{task};
        if (quilError rc = quilrtWaitTaskFinish(task))
            return rc;
        void* reply = nullptr;
        u32 reply_size = 0;
        if (quilError rc = quilrtGetTaskResponse(task, &reply, &reply_size))
            return rc;
        if (!m_rsp.decode(reply, reply_size))
            return proxy_error(m_module, 0x09);
        return 0;
    }

    // The method frame: `ins` packed under `api`, sent, and the reply's status and `outs` read at
    // their exact sizes (outputs are written whatever the status says). 0x8130MM08 when the
    // request cannot be built, 0x8130MM09 when the reply cannot be read, a runtime code as it is.
    template <class API, class... Outs, class... Ins>
    int32_t call(API api, int32_t timeout, std::tuple<Outs*...> outs, Ins... ins) {
        if (!m_req.pack(api, ins...))
            return proxy_error(m_module, 0x08);
        if (int32_t rc = invoke(timeout, nullptr))
            return rc;
        int32_t status = 0;
        const bool ok = std::apply([&](Outs*... o) { return m_rsp.unpack(api, &status, o...); }, outs);
        return ok ? status : proxy_error(m_module, 0x09);
    }
    // A call whose element 0 is a value of type V (an address, a handle, an id) and has no outputs;
    // `failed` when the reply cannot be read (the worker's -1 reply among them).
    template <class V, class API, class... Ins>
    V value_call(API api, V failed, Ins... ins) {
        if (!m_req.pack(api, ins...) || invoke(-1, nullptr) != 0)
            return failed;
        V v{};
        return m_rsp.unpack(api, &v) ? v : failed;
    }

    // The wait of a caller's time-out: negative waits for ever, otherwise 3000 ms longer; a
    // time-out whose lengthened wait does not fit in 32 bits waits for ever too.
    static constexpr int32_t wait_time(int32_t timeout) {
        return timeout < 0 ? timeout : timeout > INT32_MAX - 3000 ? -1 : timeout + 3000;
    }

    REQ m_req;
    RSP m_rsp;
    pkg::native::module m_module;

private:
    static uint32_t process_id() {
        static const uint32_t pid = static_cast<uint32_t>(::getpid());
        return pid;
    }
    static uint32_t thread_id() {
        thread_local const uint32_t tid = static_cast<uint32_t>(::syscall(SYS_gettid));
        return tid;
    }
};

// One error line "[tag][fn][line]: text" of an export, on the process logger.
inline void export_error(const char* tag, const char* fn, int line, const char* text) noexcept {
    try {
        spdlog::logger* log = quil::logger::get_instance("/tmp/quil/quil_logs.txt", 0x500000, 5);
        log->log(spdlog::source_loc{}, spdlog::level::err, "[{}][{}][{}]: {}", tag, fn, line, text);
    } catch (...) {
    }
}

// The export frame of every proxy: no exception leaves a C export. An exception becomes
// `failed` (`no_memory` for an exhausted allocation) with an error line under `tag`.
template <class T, class F>
T guarded(const char* tag, const char* fn, T failed, T no_memory, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        try {
            QUIL_LOG_AT(spdlog::level::err, tag, fn, "out of memory");
        } catch (...) {
        }
        return no_memory;
    } catch (const std::exception& e) {
        try {
            QUIL_LOG_AT(spdlog::level::err, tag, fn, "{}", e.what());
        } catch (...) {
        }
        return failed;
    } catch (...) {
        return failed;
    }
}

// One export of module class M: null pointers among `pointers` log "nil pointer" and return
// 0x8130MM02 with nothing sent; otherwise one call object on the caller's stack runs `body`.
template <class M, class F, class... P>
int32_t exported(const char* tag, const char* fn, int line, F&& body, const P*... pointers) noexcept {
    const int32_t failed = proxy_error(M::module_number, 0x07);
    return guarded<int32_t>(tag, fn, failed, failed, [&]() -> int32_t {
        if (((pointers == nullptr) || ...)) {
            export_error(tag, fn, line, "nil pointer");
            return proxy_error(M::module_number, 0x02);
        }
        M object;
        return body(object);
    });
}

// The same for an export whose result is a value (an address, a handle, an id): `failed` for a
// null pointer or an exception.
template <class M, class V, class F, class... P>
V exported_value(const char* tag, const char* fn, int line, V failed, F&& body, const P*... pointers) noexcept {
    return guarded<V>(tag, fn, failed, failed, [&]() -> V {
        if (((pointers == nullptr) || ...)) {
            export_error(tag, fn, line, "nil pointer");
            return failed;
        }
        M object;
        return body(object);
    });
}

// A host string or buffer as one blob element; null as an empty one.
inline pkg::uint8_array blob(const void* data, size_t size) {
    return pkg::uint8_array{data ? static_cast<const uint8_t*>(data) : nullptr, data ? static_cast<uint32_t>(size) : 0u};
}
inline uint64_t address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// An operation the proxy does not forward: "unsupported" and 0x8130MM04.
inline int32_t unsupported(pkg::native::module m, const char* tag, const char* fn, int line) noexcept {
    export_error(tag, fn, line, "unsupported");
    return proxy_error(m, 0x04);
}

}  // namespace proxy
}  // namespace quil
