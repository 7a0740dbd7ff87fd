#pragma once

// The native facade: byte 1 of the head's type picks one of the eight card module objects;
// other values are dropped without a reply. Each module object serves its module's API ids
// through its table; an id without a handler is answered with the id and the element -1.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "native/modules.hpp"
#include "worker/impl/base.hpp"
#include "worker/impl/dispatch.hpp"
#include "worker/native/npu/npu.hpp"

namespace quil {
namespace worker {

// One native module object: the table of its module.
template <class Resp, class Req>
class native_module : public base {
public:
    using table_t = native_api<typename Resp::api_type, Resp, Req>;
    native_module(stream* owner, const char* name, const char* debug_line = nullptr,
                  std::unordered_map<int32_t, typename table_t::func> rows = {})
        : base(owner), m_api(name, std::move(rows)), m_debug_line(debug_line) {}
    using base::run;
    void run(const void* data, const size_t& size) override;

protected:
    table_t m_api;

private:
    const char* m_debug_line;
};

using sys = native_module<pkg::device::sys_response, pkg::device::sys_request>;
using vdec = native_module<pkg::device::vdec_response, pkg::device::vdec_request>;
using venc = native_module<pkg::device::venc_response, pkg::device::venc_request>;
using ivps = native_module<pkg::device::ivps_response, pkg::device::ivps_request>;
using ive = native_module<pkg::device::ive_response, pkg::device::ive_request>;
using dmadim = native_module<pkg::device::dmadim_response, pkg::device::dmadim_request>;
using dsp = native_module<pkg::device::dsp_response, pkg::device::dsp_request>;

class native : public base {
public:
    explicit native(stream* owner);
    ~native() override;
    using base::run;
    void run(const void* data, const size_t& size) override;

private:
    std::unique_ptr<sys> m_sys;
    std::unique_ptr<vdec> m_vdec;
    std::unique_ptr<venc> m_venc;
    std::unique_ptr<ivps> m_ivps;
    std::unique_ptr<ive> m_ive;
    std::unique_ptr<npu> m_npu;
    std::unique_ptr<dmadim> m_dmadim;
    std::unique_ptr<dsp> m_dsp;
};

}  // namespace worker
}  // namespace quil
