/*
 * Routes a package to one of eight module objects by one byte of its type and passes the bytes on
 * unchanged, so that the chosen module's own table then finds the handler by API id. Seven of the
 * modules are instances of one template that differ in package types, name, rows and debug line;
 * the engine module is a class of its own. The constructor gives all eight the same owner stream.
 */
#include "worker/native/native.hpp"

#include "logger.hpp"
#include "worker/impl/route.hpp"
#include "worker/native/media/frame.hpp"

namespace quil {
namespace worker {

template <class Resp, class Req>
void native_module<Resp, Req>::run(const void* data, const size_t& size) {
    // Of the modules built below only dsp has such a line; the others pass nullptr and skip the
    // log.
    if (m_debug_line)
        QUIL_LOG(spdlog::level::debug, m_api.m_module.c_str(), "{}", m_debug_line);
    m_api.run(m_stream, data, size);
}

native::native(stream* owner)
    : base(owner),
      m_sys(std::make_unique<sys>(owner, "sys", nullptr, media::sys_table())),
      m_vdec(std::make_unique<vdec>(owner, "vdec", nullptr, media::vdec_table())),
      m_venc(std::make_unique<venc>(owner, "venc", nullptr, media::venc_table())),
      m_ivps(std::make_unique<ivps>(owner, "ivps", nullptr, media::ivps_table())),
      m_ive(std::make_unique<ive>(owner, "ive", nullptr, media::ive_table())),
      m_npu(std::make_unique<npu>(owner)),
      m_dmadim(std::make_unique<dmadim>(owner, "dmadim", nullptr, media::dmadim_table())),
      m_dsp(std::make_unique<dsp>(owner, "dsp", "quil dsp run...", media::dsp_table())) {
    QUIL_LOG_AT(spdlog::level::debug, "dsp", "dsp", "quil dsp constructed...");
}

// Releases the modules in the reverse of their declaration order: dsp goes first, sys last.
native::~native() {
    m_dsp.reset();
    m_dmadim.reset();
    m_npu.reset();
    m_ive.reset();
    m_ivps.reset();
    m_venc.reset();
    m_vdec.reset();
    m_sys.reset();
}

void native::run(const void* data, const size_t& size) {
    switch (type_byte(data, size, 1)) {
    case 0: m_sys->run(data, size); break;
    case 1: m_vdec->run(data, size); break;
    case 2: m_venc->run(data, size); break;
    case 3: m_ivps->run(data, size); break;
    case 4: m_ive->run(data, size); break;
    case 5: m_npu->run(data, size); break;
    case 6: m_dmadim->run(data, size); break;
    case 7: m_dsp->run(data, size); break;
    default: break;  // unknown native module: no reply
    }
}

}  // namespace worker
}  // namespace quil
