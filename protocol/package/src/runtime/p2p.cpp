#include "runtime/p2p.hpp"

#include <climits>

#include "check.hpp"
#include "guard.hpp"
#include "runtime/plumbing.hpp"
#include "protocol/runtime/p2p/request.pb.h"
#include "protocol/runtime/p2p/response.pb.h"

namespace quil {
namespace pkg {
namespace {

namespace wire = ::quil::runtime::p2p;
namespace p2p = runtime::p2p;
using call_payload = wire::request::Payload;    // host to card
using reply_payload = wire::response::Payload;  // card to host

// ---- Record <-> message copies, field by field.

void copy_to(const p2p::p2p_config& r, wire::request::Config* m) {
    m->set_target_id(r.target_id);
    m->set_dma_pci_addr(r.dma_pci_addr);
    m->set_mbox_pci_addr(r.mbox_pci_addr);
    m->set_cmm_phy_addr(r.cmm_phy_addr);
    m->set_cmm_size(r.cmm_size);
}
void copy_to(const p2p::bwt_config& r, wire::request::BandWidthTestConfig* m) {
    m->set_target_id(r.target_id);
    m->set_loop_count(r.loop_count);
    m->set_loop_interval(r.loop_interval);
    m->set_chunk_size(r.chunk_size);
}
void copy_to(const p2p::bwt_result& r, wire::response::BandWidthTestResult* m) {
    m->set_target_id(r.target_id);
    m->set_avg(r.avg);
    m->set_min(r.min);
    m->set_max(r.max);
}
p2p::p2p_config record_of(const wire::request::Config& m) {
    p2p::p2p_config r{};
    r.target_id = m.target_id();
    r.dma_pci_addr = m.dma_pci_addr();
    r.mbox_pci_addr = m.mbox_pci_addr();
    r.cmm_phy_addr = m.cmm_phy_addr();
    r.cmm_size = m.cmm_size();
    return r;
}
p2p::bwt_config record_of(const wire::request::BandWidthTestConfig& m) {
    p2p::bwt_config r{};
    r.target_id = m.target_id();
    r.loop_count = m.loop_count();
    r.loop_interval = m.loop_interval();
    r.chunk_size = m.chunk_size();
    return r;
}
p2p::bwt_result record_of(const wire::response::BandWidthTestResult& m) {
    p2p::bwt_result r{};
    r.target_id = m.target_id();
    r.avg = m.avg();
    r.min = m.min();
    r.max = m.max();
    return r;
}

// Replaces `list` by the `n` records; false, list unchanged, for records that cannot be read.
template <class Message, class Record>
bool replace_list(google::protobuf::RepeatedPtrField<Message>* list, const Record* records, unsigned n) {
    if (n > 0 && records == nullptr) {
        PKG_LOG("nil pointer for {} records", n);
        PKG_ASSERT_LINE("nil pointer for %u records", n);
        return false;
    }
    if (n > static_cast<unsigned>(INT_MAX)) {
        PKG_LOG("{} records exceed a list", n);
        return false;
    }
    list->Clear();  // the cleared elements stay allocated and are reused by Add
    list->Reserve(static_cast<int>(n));
    for (unsigned i = 0; i < n; ++i)
        copy_to(records[i], list->Add());
    return true;
}

template <class Message>
auto read_list(const google::protobuf::RepeatedPtrField<Message>& list) {
    std::vector<decltype(record_of(std::declval<const Message&>()))> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const auto& m : list)
        out.push_back(record_of(m));
    return out;
}

// ---- What each side requires beyond head, body and a known api.

bool reply_sound(const reply_payload&) { return true; }

// The card's driver records hold at most max_p2p_configs peers and max_bwt_configs targets.
bool call_sound(const call_payload& p) {
    const auto& body = p.body();
    if (static_cast<size_t>(body.p2p_configs_size()) > p2p::max_p2p_configs) {
        PKG_LOG("p2p request with {} configs, at most {}", body.p2p_configs_size(), p2p::max_p2p_configs);
        return false;
    }
    if (static_cast<size_t>(body.bandwidth_test_configs_size()) > p2p::max_bwt_configs) {
        PKG_LOG("p2p request with {} bandwidth test targets, at most {}", body.bandwidth_test_configs_size(),
                p2p::max_bwt_configs);
        return false;
    }
    return true;
}

// ---- The reading side, shared by the host and the card response.
template <class Payload>
struct reader {
    p2p::API m_api = p2p::API::P2P_SETUP_CONFIG;
    Payload* m_payload = nullptr;  // into the base's message tree; null unless the last decode passed

    // Forget the previous package's payload: a failed decode leaves nothing to read. The api
    // stays the last one a checked head named.
    void unbind() { m_payload = nullptr; }

    // The p2p payload of a runtime envelope that names P2P, created empty when absent.
    template <class Envelope>
    static Payload* select(Envelope* envelope) {
        const int module = static_cast<int>(envelope->head().module());
        if (module != static_cast<int>(runtime::module::P2P)) {
            PKG_LOG("current module {} is not p2p module", module);
            return nullptr;
        }
        Payload* payload = envelope->mutable_body()->mutable_p2p();
        if (payload == nullptr)
            PKG_LOG("p2p runtime response select payload fail, nil pointer");
        return payload;
    }

    // Head and body present and a known api; the api in `api`.
    static bool check_payload(const Payload& p, int& api) {
        const bool has_head = p.has_head(), has_body = p.has_body();
        if (!has_head || !has_body) {
            PKG_LOG("p2p runtime response check payload fail, has head {} has body {}", has_head, has_body);
            return false;
        }
        api = static_cast<int>(p.head().api());
        if (api < 0 || api > static_cast<int>(p2p::API::P2P_REMOVE_CONFIG)) {
            PKG_LOG("unknown api {} of p2p runtime response", api);
            return false;
        }
        return true;
    }

    template <class Envelope>
    bool bind(Envelope* envelope, bool (*sound)(const Payload&)) {
        if (envelope == nullptr)
            return false;
        Payload* payload = select(envelope);
        int api = 0;
        if (payload == nullptr || !check_payload(*payload, api))
            return false;
        m_api = static_cast<p2p::API>(api);  // recorded also when the api's fields fail
        if (!sound(*payload))
            return false;
        m_payload = payload;
        return true;
    }

    const auto& body() const { return (m_payload ? *m_payload : Payload::default_instance()).body(); }
};

// ---- The building side, shared by the host and the card request.
template <class Payload>
struct writer {
    Payload* m_payload;     // into the base's message tree
    bool m_failed = false;  // a builder failed: the request must not be sent

    explicit writer(google::protobuf::MessageLite* branch) : m_payload(static_cast<Payload*>(branch)) {
        m_payload->mutable_head();
        m_payload->mutable_body();
    }
    void set_api(p2p::API api) { m_payload->mutable_head()->set_api(static_cast<wire::Api>(api)); }
    auto* body() { return m_payload->mutable_body(); }
};

}  // namespace

// The request classes: the p2p branch selected once, a failed builder blocks the encode.
#define QUIL_PKG_DEFINE_P2P_REQUEST(NS, PAYLOAD)                                                          \
    struct NS::p2p_request::impl : writer<PAYLOAD> {                                                      \
        using writer::writer;                                                                             \
    };                                                                                                    \
    NS::p2p_request::p2p_request() : m_impl(new impl(runtime_request::select(runtime::module::P2P))) {}   \
    QUIL_PKG_DEFINE_MOVES(NS, p2p_request, runtime_request)                                           \
    const uint8_t* NS::p2p_request::encode(const head& frame_head, unsigned& size) const {                \
        PKG_ENCODE_BUILT(runtime_request, m_impl->m_failed, frame_head, size);                            \
    }

// The response classes: the runtime root decodes, then the p2p branch is bound and checked.
#define QUIL_PKG_DEFINE_P2P_RESPONSE(NS, PAYLOAD, SOUND)                                                  \
    struct NS::p2p_response::impl : reader<PAYLOAD> {};                                                   \
    NS::p2p_response::p2p_response() : m_impl(new impl()) {}                                              \
    QUIL_PKG_DEFINE_MOVES(NS, p2p_response, runtime_response)                                         \
    bool NS::p2p_response::decode(const void* data, unsigned size) const {                                \
        m_impl->unbind();                                                                                 \
        return PKG_NO_THROW(false, [&] {                                                                  \
            return runtime_response::decode(data, size) && m_impl->bind(runtime_response::get_runtime_payload(), SOUND); \
        });                                                                                               \
    }                                                                                                     \
    p2p::API NS::p2p_response::get_api() const { return m_impl->m_api; }

QUIL_PKG_DEFINE_P2P_REQUEST(host, call_payload)
QUIL_PKG_DEFINE_P2P_RESPONSE(host, reply_payload, reply_sound)
QUIL_PKG_DEFINE_P2P_REQUEST(device, reply_payload)
QUIL_PKG_DEFINE_P2P_RESPONSE(device, call_payload, call_sound)

// Runs one builder body that reports success; a failure or an exception marks the request failed.
#define P2P_BUILD(...)                                            \
    do {                                                          \
        if (!PKG_NO_THROW(false, __VA_ARGS__))                    \
            m_impl->m_failed = true;                              \
    } while (0)

// ---- host::p2p_request

void host::p2p_request::setup_p2p_config(const p2p::p2p_config* configs, unsigned n) const {
    P2P_BUILD([&] {
        if (!replace_list(m_impl->body()->mutable_p2p_configs(), configs, n))
            return false;
        m_impl->set_api(p2p::API::P2P_SETUP_CONFIG);
        return true;
    });
}
void host::p2p_request::start_bandwidth_test(const p2p::bwt_config* configs, unsigned n, int timeout) const {
    P2P_BUILD([&] {
        if (!replace_list(m_impl->body()->mutable_bandwidth_test_configs(), configs, n))
            return false;
        m_impl->body()->set_bandwidth_test_timeout(timeout);
        m_impl->set_api(p2p::API::P2P_START_BANDWIDTH_TEST);
        return true;
    });
}
void host::p2p_request::remove_p2p_config() const { m_impl->set_api(p2p::API::P2P_REMOVE_CONFIG); }

// ---- host::p2p_response

int host::p2p_response::get_status() const { return m_impl->body().status(); }
std::vector<p2p::bwt_result> host::p2p_response::get_bandwidth_test_result() const {
    return PKG_NO_THROW(std::vector<p2p::bwt_result>(),
                        [&] { return read_list(m_impl->body().bandwidth_test_results()); });
}

// ---- device::p2p_response

std::vector<p2p::p2p_config> device::p2p_response::get_p2p_config() const {
    return PKG_NO_THROW(std::vector<p2p::p2p_config>(), [&] { return read_list(m_impl->body().p2p_configs()); });
}
std::vector<p2p::bwt_config> device::p2p_response::get_bandwidth_test_config() const {
    return PKG_NO_THROW(std::vector<p2p::bwt_config>(),
                        [&] { return read_list(m_impl->body().bandwidth_test_configs()); });
}
int device::p2p_response::get_bandwidth_test_timeout() const { return m_impl->body().bandwidth_test_timeout(); }
void device::p2p_response::remove_p2p_config() {}

// ---- device::p2p_request

void device::p2p_request::set_api(p2p::API api) const { m_impl->set_api(api); }
void device::p2p_request::set_status(int status) const { m_impl->body()->set_status(status); }
void device::p2p_request::set_bandwidth_test_result(const p2p::bwt_result* results, unsigned n) const {
    P2P_BUILD([&] { return replace_list(m_impl->body()->mutable_bandwidth_test_results(), results, n); });
}

}  // namespace pkg
}  // namespace quil
