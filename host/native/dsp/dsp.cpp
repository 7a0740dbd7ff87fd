// The DSP proxy's methods and exports.
#include "dsp.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "quil_dsp_api.h"
#include "quil_rt_api.h"

namespace quil {
namespace dsp {

namespace {

using API = pkg::native::DSP_API;
constexpr const char* tag = "dsp";
constexpr int32_t load_failed = static_cast<int32_t>(0x81340701u);
constexpr int32_t no_resource = static_cast<int32_t>(0x81300707u);
const std::tuple<> none{};

// Undoes one step of a program load at scope exit.
template <class T, class F>
struct res_guard {
    T value;
    F release;
    ~res_guard() { release(value); }
};
template <class T, class F>
res_guard<T, F> hold(T value, F release) {
    return res_guard<T, F>{value, release};
}

void load_error(const char* text, const ZV_CHAR* path) {
    try {
        QUIL_LOG_AT(spdlog::level::err, tag, "ZV_DSP_LoadBin", "{}", fmt::format(fmt::runtime(text), path));
    } catch (...) {
    }
}

}  // namespace

int32_t dsp::ZV_DSP_PowerOn(ZV_DSP_ID_E id) { return call(API::ZV_DSP_PowerOn, -1, none, id); }
int32_t dsp::ZV_DSP_PowerOff(ZV_DSP_ID_E id) { return call(API::ZV_DSP_PowerOff, -1, none, id); }
int32_t dsp::ZV_DSP_EnableCore(ZV_DSP_ID_E id) { return call(API::ZV_DSP_EnableCore, -1, none, id); }
int32_t dsp::ZV_DSP_DisableCore(ZV_DSP_ID_E id) { return call(API::ZV_DSP_DisableCore, -1, none, id); }

int32_t dsp::ZV_DSP_PRC(ZV_DSP_HANDLE* handle, const ZV_DSP_MESSAGE_T* msg, ZV_DSP_ID_E id, ZV_DSP_PRI_E pri) {
    return call(API::ZV_DSP_PRC, -1, std::make_tuple(handle), msg, id, pri);
}

int32_t dsp::ZV_DSP_Query(ZV_DSP_ID_E id, ZV_DSP_HANDLE handle, ZV_DSP_MESSAGE_T* msg, ZV_BOOL block) {
    return call(API::ZV_DSP_Query, -1, std::make_tuple(msg), id, handle, block);
}

int32_t dsp::ZV_DSP_LoadBin(ZV_DSP_ID_E id, const ZV_CHAR* path, ZV_DSP_MEM_TYPE_E type) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        load_error("Failed to load bin file: {}.", path);
        return load_failed;
    }
    // the request carries a 32-bit size: a larger image is refused, never cut
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        load_error("Failed to load bin file: {}.", path);
        return load_failed;
    }
    const uint32_t size = static_cast<uint32_t>(st.st_size);
    auto fd = hold(::open(path, O_RDONLY | O_CLOEXEC), [](int f) {
        if (f != -1)
            ::close(f);
    });
    if (fd.value == -1) {
        load_error("Failed to load bin file: {}.", path);
        return load_failed;
    }
    const size_t length = static_cast<size_t>(st.st_size);
    auto map = hold(length ? ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd.value, 0) : MAP_FAILED,
                    [length](void* m) {
                        if (m != MAP_FAILED)
                            ::munmap(m, length);
                    });
    if (map.value == MAP_FAILED) {
        load_error("Failed to load bin file: {}.", path);
        return no_resource;
    }
    void* card = nullptr;
    (void)quilrtMalloc(&card, size, QUIL_MEM_MALLOC_HUGE_FIRST);
    auto mem = hold(card, [](void* c) {
        if (c)
            (void)quilrtFree(c);
    });
    if (!mem.value) {
        load_error("Malloc for bin file({}) failed.", path);
        return no_resource;
    }
    if (quilError rc = quilrtMemcpy(mem.value, map.value, size, QUIL_MEMCPY_HOST_TO_DEVICE)) {
        load_error("Send bin file({}) to device failed.", path);
        return rc;
    }
    return call(API::ZV_DSP_LoadBin, -1, none, id, proxy::address(mem.value), size, type);
}

}  // namespace dsp
}  // namespace quil

namespace {

using quil::dsp::dsp;

template <class F, class... P>
ZV_S32 run(const char* fn, int line, F&& body, const P*... p) {
    return quil::proxy::exported<dsp>("dsp", fn, line, std::forward<F>(body), p...);
}

}  // namespace

extern "C" {

ZV_S32 QUIL_DSP_PowerOn(ZV_DSP_ID_E enDspId) {
    return run(__func__, __LINE__, [&](dsp& d) { return d.ZV_DSP_PowerOn(enDspId); });
}
ZV_S32 QUIL_DSP_PowerOff(ZV_DSP_ID_E enDspId) {
    return run(__func__, __LINE__, [&](dsp& d) { return d.ZV_DSP_PowerOff(enDspId); });
}
ZV_S32 QUIL_DSP_LoadBin(ZV_DSP_ID_E enDspId, const ZV_CHAR* pszBinFileName, ZV_DSP_MEM_TYPE_E enMemType) {
    return run(__func__, __LINE__, [&](dsp& d) { return d.ZV_DSP_LoadBin(enDspId, pszBinFileName, enMemType); },
               pszBinFileName);
}
ZV_S32 QUIL_DSP_EnableCore(ZV_DSP_ID_E enDspId) {
    return run(__func__, __LINE__, [&](dsp& d) { return d.ZV_DSP_EnableCore(enDspId); });
}
ZV_S32 QUIL_DSP_DisableCore(ZV_DSP_ID_E enDspId) {
    return run(__func__, __LINE__, [&](dsp& d) { return d.ZV_DSP_DisableCore(enDspId); });
}
ZV_S32 QUIL_DSP_PRC(ZV_DSP_HANDLE* phHandle, const ZV_DSP_MESSAGE_T* pstMsg, ZV_DSP_ID_E enDspId, ZV_DSP_PRI_E enPri) {
    return run(__func__, __LINE__, [&](dsp& d) { return d.ZV_DSP_PRC(phHandle, pstMsg, enDspId, enPri); }, phHandle,
               pstMsg);
}
ZV_S32 QUIL_DSP_Query(ZV_DSP_ID_E enDspId, ZV_DSP_HANDLE hHandle, ZV_DSP_MESSAGE_T* msg, ZV_BOOL bBlock) {
    return run(__func__, __LINE__, [&](dsp& d) { return d.ZV_DSP_Query(enDspId, hHandle, msg, bBlock); }, msg);
}

}  // extern "C"
