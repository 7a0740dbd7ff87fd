// libzv_dsp: two DSP cores of the emulated card. A powered core runs one thread that answers the
// messages posted to it in order; a program per memory type is read from its file during
// ZV_DSP_LoadBin and remembered by its CRC-32. The switches and counters of the media model page
// (quil_media_hw.hpp) fail a power-on, slow the cores or keep them from answering.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "quil_emu/log.hpp"
#include "quil_media_hw.hpp"
#include "zv_dsp_api.h"

namespace media = quil::hw::media;

namespace {

constexpr size_t max_pending = 256;  // messages of one core not yet taken by a query

uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

struct message {
    bool answered = false;
    ZV_DSP_MESSAGE_T msg{};
};

struct core {
    bool powered = false;
    bool enabled = false;
    bool stop = false;                                   // the core's thread ends
    bool stopping = false;                               // a power-off waits for the thread
    std::array<bool, ZV_DSP_MEM_TYPE_BUTT> loaded{};     // a program per memory type
    uint32_t last_crc = 0;                               // of the last program loaded
    std::deque<ZV_DSP_HANDLE> queue;                     // posted, not yet answered
    std::map<ZV_DSP_HANDLE, message> messages;           // posted, not yet queried
    std::thread thread;
};

// The two cores of this process; never destroyed, so that a core thread still running at exit
// finds it.
struct cores {
    std::mutex mtx;               // guards every core and `next_handle`
    std::condition_variable cv;   // a core's queue, an answer, a stop
    std::array<core, ZV_DSP_ID_BUTT> c;
    ZV_DSP_HANDLE next_handle = 1;
};
cores& dsp() {
    static cores* d = new cores;
    return *d;
}

bool id_ok(ZV_DSP_ID_E id) { return id >= ZV_DSP_ID_0 && id < ZV_DSP_ID_BUTT; }

void count_call() {
    if (auto* p = media::mapped()) media::add(p->dsp_calls, 1);
}

// The thread of core `n`: answers queued messages, each after the switch's delay.
void core_loop(size_t n) {
    cores& d = dsp();
    std::unique_lock<std::mutex> lock(d.mtx);
    core& c = d.c[n];
    for (;;) {
        d.cv.wait(lock, [&] { return c.stop || !c.queue.empty(); });
        if (c.stop) return;
        media::page* page = media::mapped();
        if (page && media::get(page->dsp_never_answer)) {
            // holds its messages; looks at the switch again every 20 ms
            d.cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return c.stop; });
            continue;
        }
        if (uint32_t us = page ? media::get(page->dsp_delay_us) : 0)
            if (d.cv.wait_for(lock, std::chrono::microseconds(us), [&] { return c.stop; })) return;
        if (c.queue.empty()) continue;
        const ZV_DSP_HANDLE h = c.queue.front();
        c.queue.pop_front();
        auto it = c.messages.find(h);
        if (it == c.messages.end()) continue;
        it->second.msg.u32Body[5] = c.last_crc;
        it->second.answered = true;
        d.cv.notify_all();
    }
}

// Stops the thread of core `n` (lock held on entry and on return).
void stop_core(cores& d, size_t n, std::unique_lock<std::mutex>& lock) {
    core& c = d.c[n];
    c.stop = true;
    d.cv.notify_all();
    std::thread t = std::move(c.thread);
    lock.unlock();
    if (t.joinable()) t.join();
    lock.lock();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZV_S32 ZV_DSP_PowerOn(ZV_DSP_ID_E enDspId) {
    count_call();
    if (!id_ok(enDspId)) return ZV_DSP_PARA_FAIL;
    media::page* page = media::mapped();
    if (page && media::get(page->dsp_poweron_fail)) return ZV_DSP_POWERON_FAIL;
    cores& d = dsp();
    std::lock_guard<std::mutex> lock(d.mtx);
    core& c = d.c[static_cast<size_t>(enDspId)];
    if (c.stopping) return ZV_DSP_BUSY;
    if (c.powered) return ZV_DSP_SUCCESS;
    c.stop = false;
    try {
        c.thread = std::thread(core_loop, static_cast<size_t>(enDspId));
    } catch (const std::system_error&) {
        return ZV_DSP_POWERON_FAIL;
    }
    c.powered = true;
    return ZV_DSP_SUCCESS;
}

__attribute__((visibility("default"))) ZV_S32 ZV_DSP_PowerOff(ZV_DSP_ID_E enDspId) {
    count_call();
    if (!id_ok(enDspId)) return ZV_DSP_PARA_FAIL;
    cores& d = dsp();
    std::unique_lock<std::mutex> lock(d.mtx);
    core& c = d.c[static_cast<size_t>(enDspId)];
    if (c.stopping) return ZV_DSP_BUSY;
    if (!c.powered) return ZV_DSP_OPEN_FAIL;
    c.stopping = true;
    stop_core(d, static_cast<size_t>(enDspId), lock);
    // a powered-off core forgets its programs and its messages; waiting queries end
    c.stopping = false;
    c.powered = c.enabled = false;
    c.loaded.fill(false);
    c.last_crc = 0;
    c.queue.clear();
    c.messages.clear();
    d.cv.notify_all();
    return ZV_DSP_SUCCESS;
}

__attribute__((visibility("default"))) ZV_S32 ZV_DSP_LoadBin(ZV_DSP_ID_E enDspId, const ZV_CHAR* pszBinFileName,
                                                             ZV_DSP_MEM_TYPE_E enMemType) {
    count_call();
    if (!id_ok(enDspId) || !pszBinFileName || enMemType < ZV_DSP_MEM_TYPE_IRAM || enMemType >= ZV_DSP_MEM_TYPE_BUTT)
        return ZV_DSP_PARA_FAIL;
    {
        cores& d = dsp();
        std::lock_guard<std::mutex> lock(d.mtx);
        if (!d.c[static_cast<size_t>(enDspId)].powered) return ZV_DSP_OPEN_FAIL;
    }
    // the program is read here, during the call
    int fd = ::open(pszBinFileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        QUIL_EMU_LOG(error, "dsp", "program {}: {}", pszBinFileName, strerror(errno));
        return ZV_DSP_OPEN_FAIL;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > ZV_DSP_MAX_BIN_SIZE) {
        ::close(fd);
        QUIL_EMU_LOG(error, "dsp", "program {}: not a program file of 1 to {} bytes", pszBinFileName,
                     ZV_DSP_MAX_BIN_SIZE);
        return ZV_DSP_READ_FAIL;
    }
    uint32_t crc = 0;
    uint8_t buf[65536];
    uint64_t left = static_cast<uint64_t>(st.st_size);
    while (left > 0) {
        ssize_t n = ::read(fd, buf, left < sizeof buf ? left : sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return ZV_DSP_READ_FAIL;
        }
        crc = crc32_update(crc, buf, static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    ::close(fd);
    cores& d = dsp();
    std::lock_guard<std::mutex> lock(d.mtx);
    core& c = d.c[static_cast<size_t>(enDspId)];
    if (!c.powered) return ZV_DSP_OPEN_FAIL;
    c.loaded[static_cast<size_t>(enMemType)] = true;
    c.last_crc = crc;
    if (auto* p = media::mapped()) media::add(p->dsp_loads, 1);
    return ZV_DSP_SUCCESS;
}

__attribute__((visibility("default"))) ZV_S32 ZV_DSP_EnableCore(ZV_DSP_ID_E enDspId) {
    count_call();
    if (!id_ok(enDspId)) return ZV_DSP_PARA_FAIL;
    cores& d = dsp();
    std::lock_guard<std::mutex> lock(d.mtx);
    core& c = d.c[static_cast<size_t>(enDspId)];
    if (!c.powered) return ZV_DSP_OPEN_FAIL;
    bool any = false;
    for (bool l : c.loaded) any = any || l;
    if (!any) return ZV_DSP_READ_FAIL;
    c.enabled = true;
    return ZV_DSP_SUCCESS;
}

__attribute__((visibility("default"))) ZV_S32 ZV_DSP_DisableCore(ZV_DSP_ID_E enDspId) {
    count_call();
    if (!id_ok(enDspId)) return ZV_DSP_PARA_FAIL;
    cores& d = dsp();
    std::lock_guard<std::mutex> lock(d.mtx);
    core& c = d.c[static_cast<size_t>(enDspId)];
    if (!c.powered) return ZV_DSP_OPEN_FAIL;
    c.enabled = false;
    return ZV_DSP_SUCCESS;
}

__attribute__((visibility("default"))) ZV_S32 ZV_DSP_PRC(ZV_DSP_HANDLE* phHandle, const ZV_DSP_MESSAGE_T* pstMsg,
                                                         ZV_DSP_ID_E enDspId, ZV_DSP_PRI_E enPri) {
    count_call();
    if (!phHandle || !pstMsg || !id_ok(enDspId) || enPri < ZV_DSP_PRI_0 || enPri >= ZV_DSP_PRI_BUTT)
        return ZV_DSP_PARA_FAIL;
    cores& d = dsp();
    std::lock_guard<std::mutex> lock(d.mtx);
    core& c = d.c[static_cast<size_t>(enDspId)];
    if (!c.powered) return ZV_DSP_OPEN_FAIL;
    if (!c.enabled) return ZV_DSP_SEND_CMD_FAIL;
    if (c.messages.size() >= max_pending) return ZV_DSP_BUSY;
    const ZV_DSP_HANDLE h = d.next_handle;
    d.next_handle = d.next_handle == INT32_MAX ? 1 : d.next_handle + 1;
    c.messages[h].msg = *pstMsg;
    c.queue.push_back(h);
    *phHandle = h;
    d.cv.notify_all();
    return ZV_DSP_SUCCESS;
}

__attribute__((visibility("default"))) ZV_S32 ZV_DSP_Query(ZV_DSP_ID_E enDspId, ZV_DSP_HANDLE hHandle,
                                                           ZV_DSP_MESSAGE_T* msg, ZV_BOOL bBlock) {
    count_call();
    if (!msg || !id_ok(enDspId)) return ZV_DSP_PARA_FAIL;
    cores& d = dsp();
    std::unique_lock<std::mutex> lock(d.mtx);
    core& c = d.c[static_cast<size_t>(enDspId)];
    if (!c.powered) return ZV_DSP_OPEN_FAIL;
    if (c.messages.find(hHandle) == c.messages.end()) return ZV_DSP_PARA_FAIL;
    const auto answered = [&] {
        auto it = c.messages.find(hHandle);
        return it == c.messages.end() || it->second.answered;  // gone: the core was powered off
    };
    if (!answered()) {
        if (bBlock == ZV_FALSE) return ZV_DSP_BUSY;
        if (!d.cv.wait_for(lock, std::chrono::milliseconds(ZV_DSP_QUERY_TIMEOUT_MS), answered))
            return ZV_DSP_QUERY_TIMEOUT_FAIL;
    }
    auto it = c.messages.find(hHandle);
    if (it == c.messages.end()) return ZV_DSP_OPEN_FAIL;
    *msg = it->second.msg;
    c.messages.erase(it);
    return ZV_DSP_SUCCESS;
}

}  // extern "C"
