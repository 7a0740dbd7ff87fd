// The exported stream functions.

#include "context.hpp"
#include "device.hpp"
#include "quil_rt_api.h"
#include "registry.hpp"
#include "rt_util.hpp"
#include "stream.hpp"

using quil::rt::context;
using quil::rt::guarded;
using quil::rt::registry;
using quil::rt::stream;

namespace {
constexpr const char* TAG = "stream";
// What guarded returns for an exception other than a failed allocation, which gives NO_MEMORY.
constexpr quilError FAILED = QUIL_ERR_STREAM_NULL_POINTER;
constexpr quilError NO_MEMORY = QUIL_ERR_STREAM_CREATE;

// Resolves the thread's current context to a shared_ptr, so the context stays alive while the
// caller uses it. A result of 0 means that `out` is set.
quilError current_context(std::shared_ptr<context>& out) {
    quilrtContext handle = nullptr;
    const quilError rc = quilrtGetCurrentContext(&handle);
    if (rc != 0)
        return rc;
    out = registry<context>::get().find(handle);
    return out ? 0 : QUIL_ERR_CONTEXT_NO_BIND_CONTEXT;
}

// The stream of `handle`, or the current context's default stream for a nil handle.
quilError stream_or_default(quilrtStream handle, std::shared_ptr<stream>& out) {
    if (handle != nullptr) {
        // The registry is searched across contexts, so a stream may be used here without its
        // context being the current one.
        out = registry<stream>::get().find(handle);
        if (!out) {
            RT_LOG_E(TAG, "unknown stream {:#x}", reinterpret_cast<uintptr_t>(handle));
            return QUIL_ERR_STREAM_NULL_POINTER;
        }
        return 0;
    }
    quilrtContext c = nullptr;
    quilError rc = quilrtGetCurrentContext(&c);
    if (rc != 0)
        return rc;
    // The nil handle is replaced by the default stream's and then resolved like a given one, so
    // the caller holds a reference in both cases.
    rc = quilrtGetDefaultStream(c, &handle);
    if (rc != 0)
        return rc;
    out = registry<stream>::get().find(handle);
    return out ? 0 : QUIL_ERR_STREAM_NULL_POINTER;
}
}  // namespace

quilError quilrtGetDefaultStream(quilrtContext handle, quilrtStream* out) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (handle == nullptr || out == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_STREAM_NULL_POINTER;
        }
        std::shared_ptr<context> c = registry<context>::get().find(handle);
        // An unknown context takes the same way out as one without a default stream: `s` is null
        // and `out` stays unwritten.
        stream* s = c ? c->streams().default_stream() : nullptr;
        if (s == nullptr)
            return QUIL_ERR_STREAM_NULL_POINTER;
        *out = s;
        return 0;
    });
}

// Runs `body(context)` on the calling thread's current context once `arg` is known not nil.
template <typename F>
quilError on_current_context(const char* func, const void* arg, F&& body) {
    // Takes the exported function's name from the caller, since __func__ in here would put this
    // helper's name in the log.
    return guarded(func, FAILED, NO_MEMORY, [&]() -> quilError {
        if (arg == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_STREAM_NULL_POINTER;
        }
        std::shared_ptr<context> c;
        const quilError rc = current_context(c);
        // `c` keeps the context alive until the body has returned; without a current context the
        // body is not run and the lookup's error is passed on.
        return rc != 0 ? rc : body(*c);
    });
}

quilError quilrtCreateStream(quilrtStream* out) {
    return on_current_context(__func__, out, [&](context& c) -> quilError {
        stream* s = c.streams().create_stream();
        if (s == nullptr)
            return QUIL_ERR_STREAM_CREATE;
        *out = s;
        return 0;
    });
}

static quilError destroy_stream(const char* func, quilrtStream handle, bool force) {
    return on_current_context(func, handle, [&](context& c) -> quilError {
        // The cast is harmless for an unknown handle because the manager merely compares
        // addresses. A stream of another context is not found among this one's, and the default
        // stream is refused; both give QUIL_ERR_STREAM_DESTROY.
        return c.streams().destory_stream(static_cast<stream*>(handle), force) ? 0 : QUIL_ERR_STREAM_DESTROY;
    });
}

// Waits for the outstanding replies first. A nil handle is an error here, whereas the synchronize
// calls take it as the default stream.
quilError quilrtDestroyStream(quilrtStream handle) { return destroy_stream(__func__, handle, false); }

quilError quilrtDestroyStreamForce(quilrtStream handle) { return destroy_stream(__func__, handle, true); }

quilError quilrtSynchronizeStream(quilrtStream handle) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        std::shared_ptr<stream> s;
        const quilError rc = stream_or_default(handle, s);
        if (rc != 0)
            return rc;
        // The result can be ignored: synchronize returns false only for a timeout of 0 or more.
        s->synchronize(-1);
        return 0;
    });
}

quilError quilrtSynchronizeStreamWithTimeout(quilrtStream handle, s32 timeout) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        std::shared_ptr<stream> s;
        const quilError rc = stream_or_default(handle, s);
        if (rc != 0)
            return rc;
        // The timeout is in milliseconds, and a negative one waits without limit, as
        // quilrtSynchronizeStream does.
        return s->synchronize(timeout) ? 0 : QUIL_ERR_STREAM_TIMEOUT;
    });
}

quilError quilrtGetEnviromentByStream(quilrtStream handle, quilrtEnvironment* environment) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (handle == nullptr || environment == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_STREAM_NULL_POINTER;
        }
        std::shared_ptr<stream> s = registry<stream>::get().find(handle);
        if (!s) {
            RT_LOG_E(TAG, "unknown stream {:#x}", reinterpret_cast<uintptr_t>(handle));
            return QUIL_ERR_STREAM_NULL_POINTER;
        }
        // These three are fixed when the stream is constructed, so no lock is needed to read them.
        environment->device = static_cast<s32>(s->device_id());
        environment->context = static_cast<s32>(s->context_id());
        environment->stream = static_cast<s32>(s->id());
        return 0;
    });
}
