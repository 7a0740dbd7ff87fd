#pragma once

// The dispatch tables: decode a package with the module's reader, call the handler of its API
// id, encode the reply behind the request's own head and send it through the stream. Three
// flavours differ in the handler's result and in how the reply is completed:
//   native_api   bool handlers; false or no handler: the API id and the single element -1
//   runtime_api  int handlers; the table sets the API id and the status (-1 without handler)
//   system_api   int handlers; the handler builds the reply, without one it stays empty
// Package classes that can be reset (the native modules', the engine service's) are not built per
// package: each thread keeps one pair per table flavour and resets it after every package, so
// nothing of one package reaches the next.

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "logger.hpp"
#include "quil_package.hpp"
#include "worker/stream/stream.hpp"

namespace quil {
namespace worker {

namespace detail {

enum class flavour { native, runtime, system };

// True for a package class with its own `reset` (back to a new object's state).
template <class T, class = void>
struct resettable : std::false_type {};
template <class T>
struct resettable<T, std::void_t<decltype(std::declval<T&>().reset())>> : std::true_type {};

// The reused request and reply objects of one thread. A package served while another is served
// on the same thread (a handler that dispatches) gets objects of its own.
template <class Resp, class Req>
struct thread_packages {
    std::optional<Resp> resp;
    std::optional<Req> req;
    bool busy = false;

    static thread_packages& get() {
        static thread_local thread_packages p;
        return p;
    }

    // Takes the pair for one package, or null when it is in use; given back reset.
    class lease {
    public:
        explicit lease(thread_packages& p) : m_p(p.busy ? nullptr : &p) {
            if (!m_p)
                return;
            if (!p.resp)
                p.resp.emplace();
            if (!p.req)
                p.req.emplace();
            p.busy = true;
        }
        ~lease() {
            if (!m_p)
                return;
            // an object that cannot be rebuilt is dropped; the next package makes a new one
            if (!m_p->resp->reset())
                m_p->resp.reset();
            if (!m_p->req->reset())
                m_p->req.reset();
            m_p->busy = false;
        }
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;
        explicit operator bool() const { return m_p != nullptr; }

    private:
        thread_packages* m_p;
    };
};

template <flavour F, class API, class Resp, class Req>
class api_table {
public:
    using result_t = std::conditional_t<F == flavour::native, bool, int32_t>;
    using func = std::function<result_t(Resp*, Req*)>;

    // `fallback` is the API id of a package that does not decode.
    explicit api_table(std::string module, std::unordered_map<int32_t, func> list = {}, int32_t fallback = -1)
        : m_module(std::move(module)), m_api_list(std::move(list)), m_fallback(fallback) {}
    virtual ~api_table() = default;

    void run(istream* stream, const void* data, const size_t& size) const {
        if (size < sizeof(pkg::head)) {
            // nothing to answer under: the channel never hands on such a package
            QUIL_LOG(spdlog::level::err, m_module.c_str(), "package of {} bytes has no head, dropped", size);
            return;
        }
        if constexpr (resettable<Resp>::value && resettable<Req>::value) {
            auto& packages = thread_packages<Resp, Req>::get();
            typename thread_packages<Resp, Req>::lease held(packages);
            if (held) {
                serve(stream, data, size, *packages.resp, *packages.req);
                return;
            }
        }
        Resp resp;
        Req req;
        serve(stream, data, size, resp, req);
    }

    std::string m_module;
    std::unordered_map<int32_t, func> m_api_list;  // filled by the owner's constructor, then read only

private:
    // One package with objects in the state of new ones.
    void serve(istream* stream, const void* data, size_t size, Resp& resp, Req& req) const {
        const int32_t api =
            resp.decode(data, static_cast<unsigned>(size)) ? static_cast<int32_t>(api_of(resp)) : m_fallback;
        auto it = m_api_list.find(api);
        const bool found = it != m_api_list.end() && it->second;
        if (!found)
            QUIL_LOG(spdlog::level::err, m_module.c_str(), "not find {} api #{}", m_module, api);

        int64_t value;  // the value in the encode-failure line
        if constexpr (F == flavour::native) {
            const bool ok = found && it->second(&resp, &req);
            if (!ok) {
                const int32_t failed = -1;
                req.set_api(static_cast<API>(api));
                req.m_args.m_set_arg(&failed, sizeof failed);
            }
            value = 1;
        } else {
            const int32_t status = found ? it->second(&resp, &req) : -1;
            if constexpr (F == flavour::runtime) {
                req.set_api(static_cast<API>(api));
                req.set_status(status);
            }
            value = status;
        }

        pkg::head h;
        std::memcpy(&h, data, sizeof h);
        unsigned length = 0;
        const uint8_t* package = req.encode(h, length);
        if (package && length) {
            stream->ack(package, length, -1, -1);
            return;
        }
        QUIL_LOG(spdlog::level::err, m_module.c_str(), "run {} api #{} failed, {:#x}", m_module, api, value);
        if constexpr (F == flavour::native) {
            // a caller without a time-out would wait for ever: the -1 reply in place of the lost one
            const int32_t failed = -1;
            if (req.set_api(static_cast<API>(api)) && req.m_args.m_set_arg(&failed, sizeof failed)) {
                package = req.encode(h, length);
                if (package && length)
                    stream->ack(package, length, -1, -1);
            }
        }
    }

    static auto api_of(const Resp& resp) {
        if constexpr (F == flavour::system)
            return resp.get_cmd();
        else
            return resp.get_api();
    }
    int32_t m_fallback;
};

}  // namespace detail

template <class API, class Resp, class Req>
using native_api = detail::api_table<detail::flavour::native, API, Resp, Req>;
template <class API, class Resp, class Req>
using runtime_api = detail::api_table<detail::flavour::runtime, API, Resp, Req>;
template <class Cmd, class Resp, class Req>
using system_api = detail::api_table<detail::flavour::system, Cmd, Resp, Req>;

template <class Resp, class Req>
using native_api_func = std::function<bool(Resp*, Req*)>;
template <class Resp, class Req>
using runtime_api_func = std::function<int32_t(Resp*, Req*)>;
template <class Resp, class Req>
using system_api_func = std::function<int32_t(Resp*, Req*)>;

}  // namespace worker
}  // namespace quil
