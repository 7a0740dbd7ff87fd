// The DSP module's rows, forwarded to libzv_dsp. A program load copies the host's image from card
// memory into a shared-memory file of its own (a name unique to the load, created exclusively,
// readable by this process only) that libzv_dsp reads during the call; the file is gone before
// the reply is sent.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "worker/impl/card_map.hpp"
#include "worker/native/media/frame.hpp"
#include "zv_dsp_api.h"

namespace quil {
namespace worker {
namespace media {

namespace {

using Q = pkg::device::dsp_response;
using R = pkg::device::dsp_request;
using API = pkg::native::DSP_API;
using u64 = uint64_t;
using u32 = uint32_t;
using s32 = int32_t;

constexpr int32_t id(API a) { return static_cast<int32_t>(a); }

template <ZV_S32 (*F)(ZV_DSP_ID_E)>
bool by_id(Q* q, R* r) {
    return serve<ZV_DSP_ID_E>(q, r, [](ZV_DSP_ID_E d) { return std::make_tuple(F(d)); });
}

// The shared-memory file of one load: unlinked and closed at scope exit.
struct shm_file {
    std::string name;
    int fd = -1;
    ~shm_file() {
        if (fd >= 0) {
            ::close(fd);
            ::shm_unlink(name.c_str());
        }
    }
};
struct mapping {
    void* addr = MAP_FAILED;
    size_t size = 0;
    ~mapping() {
        if (addr != MAP_FAILED)
            ::munmap(addr, size);
    }
};
struct card_mapping {
    void* addr = nullptr;
    u32 size = 0;
    ~card_mapping() {
        if (addr)
            (void)ZV_SYS_Munmap(addr, size);
    }
};

// The status of a load of `size` bytes at card address `phys`; ZV_DSP_READ_FAIL when the image
// could not be prepared (logged).
s32 load(uint32_t host_pid, ZV_DSP_ID_E dsp, u64 phys, u32 size, ZV_DSP_MEM_TYPE_E type) {
    static std::atomic<uint64_t> loads{0};
    constexpr const char* fn = "ZV_DSP_LoadBin";
    shm_file file;
    file.name = "/quil_dsp_" + std::to_string(host_pid) + "_" + std::to_string(::getpid()) + "_" +
                std::to_string(loads.fetch_add(1));
    file.fd = ::shm_open(file.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.fd < 0) {
        QUIL_LOG_AT(spdlog::level::err, "dsp", fn, "Call shm_open() failed.");
        return ZV_DSP_READ_FAIL;
    }
    if (::ftruncate(file.fd, static_cast<off_t>(size)) != 0) {
        QUIL_LOG_AT(spdlog::level::err, "dsp", fn, "Call ftruncate() for shm failed.");
        return ZV_DSP_READ_FAIL;
    }
    mapping map;
    map.size = size;
    if (size != 0)
        map.addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
    if (map.addr == MAP_FAILED) {
        QUIL_LOG_AT(spdlog::level::err, "dsp", fn, "Call mmap for shm failed.");
        return ZV_DSP_READ_FAIL;
    }
    card_mapping image;
    image.size = size;
    if (s32 rc = check_held("dsp", fn, "image", phys, size, ZV_DSP_READ_FAIL))
        return rc;
    image.addr = ZV_SYS_Mmap(phys, size);
    if (!image.addr) {
        QUIL_LOG_AT(spdlog::level::err, "dsp", fn, "Call ZV_SYS_Mmap() for {:#x} failed.", phys);
        return ZV_DSP_READ_FAIL;
    }
    std::memcpy(map.addr, image.addr, size);
    const std::string path = "/dev/shm" + file.name;
    return ZV_DSP_LoadBin(dsp, path.c_str(), type);
}

}  // namespace

table<Q, R> dsp_table() {
    return {
        {id(API::ZV_DSP_PowerOn), by_id<ZV_DSP_PowerOn>},
        {id(API::ZV_DSP_PowerOff), by_id<ZV_DSP_PowerOff>},
        {id(API::ZV_DSP_LoadBin),
         [](Q* q, R* r) {
             const uint32_t pid = q->get_env().pid;
             return serve<ZV_DSP_ID_E, u64, u32, ZV_DSP_MEM_TYPE_E>(
                 q, r, [pid](ZV_DSP_ID_E d, u64 phys, u32 size, ZV_DSP_MEM_TYPE_E type) {
                     return std::make_tuple(load(pid, d, phys, size, type));
                 });
         }},
        {id(API::ZV_DSP_EnableCore), by_id<ZV_DSP_EnableCore>},
        {id(API::ZV_DSP_DisableCore), by_id<ZV_DSP_DisableCore>},
        {id(API::ZV_DSP_PRC),
         [](Q* q, R* r) {
             return serve<ZV_DSP_MESSAGE_T, ZV_DSP_ID_E, ZV_DSP_PRI_E>(
                 q, r, [](ZV_DSP_MESSAGE_T msg, ZV_DSP_ID_E d, ZV_DSP_PRI_E pri) {
                     ZV_DSP_HANDLE h = 0;
                     s32 rc = ZV_DSP_PRC(&h, &msg, d, pri);
                     return std::make_tuple(rc, h);
                 });
         }},
        {id(API::ZV_DSP_Query),
         [](Q* q, R* r) {
             return serve<ZV_DSP_ID_E, ZV_DSP_HANDLE, ZV_BOOL>(q, r, [](ZV_DSP_ID_E d, ZV_DSP_HANDLE h, ZV_BOOL block) {
                 ZV_DSP_MESSAGE_T msg{};
                 s32 rc = ZV_DSP_Query(d, h, &msg, block);
                 return std::make_tuple(rc, msg);
             });
         }},
    };
}

}  // namespace media
}  // namespace worker
}  // namespace quil
