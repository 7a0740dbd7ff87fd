// ppl_core: runtime, card and module bring-up, and the handle functions of the pipelines.
#include "ppl_core.hpp"

#include <new>
#include <vector>

#include "log.hpp"
#include "ppl_hvcp.hpp"
#include "ppl_transcode.hpp"
#include "quil_rt_api.h"
#include "quillite/msys.hpp"

namespace quil {
namespace ppl {

namespace {
constexpr const char* k_tag = "ppl-core";
}  // namespace

// The instance is built on the first call, and the language makes that happen once even when
// threads race for it.
ppl_core& core() {
    static ppl_core instance;
    return instance;
}

int32_t ppl_core::check_init_param(const quil_ppl_init_param* param) {
    if (!param) {
        PPL_E("nil parameter");
        return k_nil;
    }
    if (param->vdec_grp_num == 0) {
        PPL_E("invalid max vdec grp num {}", param->vdec_grp_num);
        return k_bad_param;
    }
    // The thread count matters only when bit 0x02 or 0x10 is set: with a count of 0, modules 5
    // passes and modules 7 is refused.
    if ((param->modules & 0x12) && param->venc_thread_num == 0) {
        PPL_E("invalid max venc thread num {}", param->venc_thread_num);
        return k_bad_param;
    }
    return 0;
}

int32_t ppl_core::init(quil_ppl_init_param* param) {
    std::lock_guard<std::mutex> lock(m_mtx);
    // A repeated init succeeds without reading the parameter or filling in its device field.
    if (m_inited) {
        PPL_W("quil ppl has been initialized!");
        return 0;
    }
    int32_t rc = check_init_param(param);
    if (rc != 0)
        return rc;
    // From here on a failure has to undo what was already brought up, so the error paths below
    // call quilFinalize().
    rc = quilInit(param->config);
    if (rc != 0) {
        PPL_E("quilInit() fail, ret = {:#x}", static_cast<uint32_t>(rc));
        return rc;
    }
    quilrtDeviceList list{};
    rc = quilrtGetDeviceList(&list);
    // A list call that succeeds but finds nothing is a failure too: it gives k_no_device, while a
    // failed call keeps its own code.
    if (rc != 0 || list.num == 0) {
        PPL_E("no device is connected");
        (void)quilFinalize();
        return rc != 0 ? rc : k_no_device;
    }
    // The index must lie below the reported number and also inside the fixed array, since the two
    // need not agree.
    if (param->device_index >= list.num || param->device_index >= sizeof(list.devices) / sizeof(list.devices[0])) {
        PPL_E("invalid device index {}, {} device(s) connected", param->device_index, list.num);
        (void)quilFinalize();
        return k_bad_param;
    }
    m_device = list.devices[param->device_index];
    // Hands the chosen device's number back to the caller through the same record.
    param->device = m_device;
    PPL_I("device index: {}, bus number: {}", param->device_index, m_device);
    rc = quilrtSetDevice(m_device);
    if (rc != 0) {
        PPL_E("quilrtSetDevice(device: {}) fail, ret = {:#x}", m_device, static_cast<uint32_t>(rc));
        (void)quilFinalize();
        return rc;
    }
    quillite::msys_attr attr{};
    // Zero selects the default set 7, and that resolved value, not the zero, is what modules()
    // later reports.
    attr.modules = param->modules ? param->modules : 7;
    attr.vdec_grp_num = param->vdec_grp_num;
    attr.venc_thread_num = param->venc_thread_num;
    attr.vdec_clk = param->vdec_clk;
    rc = quillite::msys::get_instance().init(attr);
    if (rc != 0) {
        (void)quilrtResetDevice(m_device);
        (void)quilFinalize();
        return rc;
    }
    // Pairs with the acquire load in modules(), which ppl_transcode::init reads without holding
    // m_mtx.
    m_modules.store(attr.modules, std::memory_order_release);
    m_inited = true;
    return 0;
}

int32_t ppl_core::deinit() {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!m_inited) {
        PPL_W("quil ppl has not been initialized yet");
        return 0;
    }
    // Pipelines left alive would keep dispatch threads on a runtime that is about to end.
    int32_t rc = destroy_live();
    // On this and the next two failures m_inited stays true, so deinit can be called again to go
    // on.
    if (rc != 0)
        return rc;
    rc = quillite::msys::get_instance().deinit();
    if (rc != 0)
        return rc;
    rc = quilrtResetDevice(m_device);
    if (rc != 0) {
        PPL_E("quilrtResetDevice(device: {}) fail, ret = {:#x}", m_device, static_cast<uint32_t>(rc));
        return rc;
    }
    m_device = 0;
    (void)quilFinalize();
    m_modules.store(0, std::memory_order_release);
    m_inited = false;
    return 0;
}

int32_t ppl_core::destroy_live() {
    std::vector<ippl*> live;
    {
        std::lock_guard<std::mutex> lock(m_handles_mtx);
        // Works on a copy so that m_handles_mtx is not held while a pipeline's deinit waits for
        // its threads; lookups of other handles can go on meanwhile.
        live.assign(m_handles.begin(), m_handles.end());
    }
    for (ippl* p : live) {
        PPL_W("ppl {} is still alive, stop and destroy it", static_cast<const void*>(p));
        const int32_t rc = p->deinit();
        if (rc != 0) {
            PPL_E("destroy ppl {} fail, ret = {:#x}", static_cast<const void*>(p), static_cast<uint32_t>(rc));
            return rc;
        }
        {
            std::lock_guard<std::mutex> lock(m_handles_mtx);
            // The handle leaves the set before the delete, so a later lookup does not find freed
            // memory.
            m_handles.erase(p);
        }
        delete p;
    }
    return 0;
}

int32_t ppl_core::create(void** handle, const quil_ppl_param* param) {
    if (!handle || !param) {
        PPL_E("nil parameter");
        return k_nil;
    }
    ippl* p = nullptr;
    // The attribute pointer is required only for the two known types. Another type leaves p null
    // and ends in k_not_created below.
    if (param->type == QUIL_PPL_TRANSCODE || param->type == QUIL_PPL_HVCP) {
        if (!param->attr) {
            PPL_E("nil parameter");
            return k_nil;
        }
        // Ids count up from 0 and are not reused: a creation that fails after this point still
        // uses one up.
        const int32_t id = m_next_id.fetch_add(1);
        if (param->type == QUIL_PPL_TRANSCODE)
            p = new (std::nothrow)
                ppl_transcode(id, m_device, static_cast<const quil_ppl_transcode_attr*>(param->attr));
        else
            p = new (std::nothrow) ppl_hvcp(id, m_device, static_cast<const quil_ppl_hvcp_attr*>(param->attr));
    } else {
        PPL_E("unsupport ppl {}", static_cast<int>(param->type));
    }
    if (!p) {
        PPL_E("create ppl {} instance fail", static_cast<int>(param->type));
        return k_not_created;
    }
    // The pipeline enters the set only after its init succeeded. On failure it is deleted here and
    // *handle is left unwritten.
    const int32_t rc = p->init();
    if (rc != 0) {
        delete p;
        return rc;
    }
    {
        std::lock_guard<std::mutex> lock(m_handles_mtx);
        m_handles.insert(p);
    }
    *handle = p;
    return 0;
}

ippl* ppl_core::resolve(void* handle, const char* func) {
    if (handle) {
        std::lock_guard<std::mutex> lock(m_handles_mtx);
        // The pointer serves only as a key and is not followed, so a value that is not in the set
        // is refused without touching its memory.
        auto it = m_handles.find(static_cast<ippl*>(handle));
        if (it != m_handles.end())
            return *it;
    }
    QUIL_LOG_AT(::spdlog::level::err, k_tag, func, "invalid ppl handle");
    return nullptr;
}

int32_t ppl_core::destroy(void* handle) {
    ippl* p = resolve(handle, "destroy");
    if (!p)
        return k_bad_handle;
    // When deinit fails the handle stays in the set and the object stays allocated, so destroy can
    // be tried again.
    const int32_t rc = p->deinit();
    if (rc != 0)
        return rc;
    {
        std::lock_guard<std::mutex> lock(m_handles_mtx);
        m_handles.erase(p);
    }
    delete p;
    return 0;
}

int32_t ppl_core::start(void* handle) {
    ippl* p = resolve(handle, "start");
    // The lock on the set is already released when the pipeline runs. The caller must therefore
    // not destroy a handle while another call on it is in progress; the same goes for the methods
    // below.
    return p ? p->start() : k_bad_handle;
}

int32_t ppl_core::stop(void* handle) {
    ippl* p = resolve(handle, "stop");
    return p ? p->stop() : k_bad_handle;
}

int32_t ppl_core::send_stream(void* handle, const quil_ppl_input_stream* stream, int32_t timeout) {
    if (!stream) {
        PPL_E("nil parameter");
        return k_nil;
    }
    ippl* p = resolve(handle, "send_stream");
    return p ? p->send_stream(stream, timeout) : k_bad_handle;
}

int32_t ppl_core::get_attr(void* handle, const char* name, void* value) {
    if (!name || !value) {
        PPL_E("nil parameter");
        return k_nil;
    }
    ippl* p = resolve(handle, "get_attr");
    return p ? p->get_attr(name, value) : k_bad_handle;
}

int32_t ppl_core::set_attr(void* handle, const char* name, const void* value) {
    if (!name || !value) {
        PPL_E("nil parameter");
        return k_nil;
    }
    ippl* p = resolve(handle, "set_attr");
    return p ? p->set_attr(name, value) : k_bad_handle;
}

}  // namespace ppl
}  // namespace quil
