#pragma once

// The call object of a host proxy: one module request and one module response, and `invoke`,
// which sends the request as a task of the calling thread's default stream and leaves the
// decoded reply in `m_rsp`. A module class derives from it, adds one method per card function
// and lives on the caller's stack for one call.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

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
        const int32_t wait = timeout < 0 ? timeout : timeout + 3000;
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
        if (quilError rc = quilrtCreateTask(&task, stream, token, package, size, wait, true, -1))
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

}  // namespace proxy
}  // namespace quil
