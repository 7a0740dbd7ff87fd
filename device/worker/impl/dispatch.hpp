#pragma once

// The dispatch tables: decode a package with the module's reader, call the handler of its API
// id, encode the reply behind the request's own head and send it through the stream. Three
// flavours differ in the handler's result and in how the reply is completed:
//   native_api   bool handlers; false or no handler: the API id and the single element -1
//   runtime_api  int handlers; the table sets the API id and the status (-1 without handler)
//   system_api   int handlers; the handler builds the reply, without one it stays empty

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "logger.hpp"
#include "quil_package.hpp"
#include "worker/stream/stream.hpp"

namespace quil {
namespace worker {

namespace detail {

enum class flavour { native, runtime, system };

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
        Resp resp;
        Req req;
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

    std::string m_module;
    std::unordered_map<int32_t, func> m_api_list;  // filled by the owner's constructor, then read only

private:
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
