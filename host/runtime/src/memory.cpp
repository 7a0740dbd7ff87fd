// The card memory API.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "device.hpp"
#include "device_manager.hpp"
#include "exchange.hpp"
#include "quil_dev.h"
#include "runtime/memory.hpp"
#include "zv_mmb_dev.h"

namespace quil::rt {
namespace {

constexpr const char* TAG = "memory";
using quil::pkg::runtime::memory::API;

// Every request carries a 32-bit size: larger ones are refused, never truncated.
bool size_fits(const char* func, size_t size) {
    // 0xFFFFFFFF still passes; 0x100000000 is refused, since the callers' casts to unsigned would
    // turn it into 0.
    if (size <= 0xFFFFFFFFull)
        return true;
    RT_LOG_AT(spdlog::level::err, TAG, func, "size {:#x} is 4 GiB or more", size);
    return false;
}

quilError nil(const char* func) {
    RT_LOG_AT(spdlog::level::err, TAG, func, "nil pointer");
    return QUIL_ERR_MEMORY_NULL_POINTER;
}

// Where one call goes: filled once by current(), then used for the request head, the task's stream
// and the lookup of the card's record of blocks, so that all of these name the same card.
struct environment {
    quilrtStream stream = nullptr;
    quilrtEnvironment ids{};
};

// Encodes, runs and checks one request, which the caller must have filled, since the api is read
// from it. Copies (WRITE and READ) go out under the raw copy type with flag 1 and no reply; other
// requests get a type built from their api number and have their reply decoded into `response`.
quilError invoke(const quil::pkg::host::memory_request& request, const quil::pkg::host::memory_response& response,
                 const environment& env) {
    const API api = request.get_api();
    const bool copy = api == API::WRITE || api == API::READ;
    const uint64_t token = quilrtGetToken();
    const uint32_t type =
        copy ? quil::pkg::raw_memcpy_type : quil::pkg::runtime_type(1, static_cast<uint32_t>(api));
    // Has to come before encode, which builds the package from what the request holds.
    request.set_env(cached_environment());
    unsigned size = 0;
    const uint8_t* package = request.encode(make_head(type, token, env.ids), size);
    if (package == nullptr) {
        RT_LOG_E(TAG, "encode api {} fail", static_cast<int>(api));
        return QUIL_ERR_MEMORY_ENCODE;
    }
    // For a copy, run_task returns the task's own result and does not call the lambda, so a failed
    // copy shows only as that code; simple relies on this to spot a refused range.
    return run_task(env.stream, token, package, size, -1, !copy, copy ? 1 : 0, [&](const void* reply, u32 n) {
        if (!response.decode(reply, n)) {
            RT_LOG_E(TAG, "decode api {} response fail", static_cast<int>(api));
            return QUIL_ERR_MEMORY_DECODE;
        }
        // The status means something only in a reply to this api, so the api is compared first.
        if (response.get_api() != api) {
            RT_LOG_E(TAG, "response api {} is not equal to request api {}", static_cast<int>(response.get_api()),
                     static_cast<int>(api));
            return QUIL_ERR_MEMORY_UNEXPECT_RESPONSE;
        }
        const int status = response.get_status();
        if (status == 0)
            return quilError{0};
        // The status of a comparison is its answer and reaches the caller unchanged and unlogged:
        // status 1 from CMP returns 1, while status 1 from FREE is logged and becomes
        // QUIL_ERR_MEMORY_EXECUTE_FAIL.
        if (api == API::CMP)
            return static_cast<quilError>(status);
        RT_LOG_E(TAG, "request api {} return fail, status: {}", static_cast<int>(api), status);
        return QUIL_ERR_MEMORY_EXECUTE_FAIL;
    });
}

quilError current(environment& env) { return get_runtime_environment(&env.stream, &env.ids); }

std::shared_ptr<device> device_of(const environment& env) {
    return device_manager::get_instance().find(env.ids.device);
}

// Free, flush and invalidate only name what this card allocated through the runtime.
quilError check_allocated(const environment& env, const void* addr) {
    // A device the manager does not find gives null here, which counts as not allocated.
    std::shared_ptr<device> d = device_of(env);
    const auto key = reinterpret_cast<uint64_t>(addr);
    if (d && d->memories().contains(key))
        return 0;
    RT_LOG_E(TAG, "memory {} is not allocated by device {}", key, env.ids.device);
    return QUIL_ERR_MEMORY_NOT_DEVICE_MEMORY;
}

// This process's descriptor of the memory-buffer driver, opened on first use; a forked child
// opens its own (the inherited one answers for the parent). -1 when it cannot be opened.
int mmb_device() {
    static std::mutex mtx;
    static int fd = -1;
    static pid_t owner = 0;
    // Held through the open, so that two threads making the first call cannot both open the
    // driver.
    std::lock_guard<std::mutex> lock(mtx);
    const pid_t self = ::getpid();
    if (fd >= 0 && owner == self)
        return fd;
    // A failed open leaves `fd` negative, so the next call tries again instead of remembering the
    // failure.
    fd = quil_dev_open(ZV_MMB_DEVICE_PATH, O_RDWR | O_CLOEXEC);
    owner = self;
    if (fd < 0) {
        // Saved before the logging call, which may change errno.
        const int err = errno;
        RT_LOG_E(TAG, "open {} fail, errno: {} {}", ZV_MMB_DEVICE_PATH, err, std::strerror(err));
    }
    return fd;
}

// A host physical end of a copy lies inside one block this process holds from the memory-buffer
// driver (the card's DMA engine would reach any host address the copy names).
quilError check_host_phy(const void* addr, size_t size) {
    // A copy of zero bytes is asked about as one byte, so its address must still lie in a block:
    // address 0x1000 with size 0 queries 0x1000+1.
    zv_mmb_range range{reinterpret_cast<uint64_t>(addr), std::max<uint64_t>(size, 1)};
    const int fd = mmb_device();
    // Only a 0 from the driver lets the copy go on; without a descriptor there is no answer, and
    // the copy is refused too.
    if (fd >= 0 && quil_dev_ioctl(fd, ZV_MMB_QUERY_RANGE, &range) == 0)
        return 0;
    // errno belongs to the ioctl only if there was a descriptor. Otherwise ENODEV is logged, as
    // mmb_device has already reported why the open failed.
    const int err = fd < 0 ? ENODEV : errno;
    RT_LOG_E(TAG, "host physical range {:#x}+{:#x} is not inside a block this process holds from {}: {}",
             range.phy, size, ZV_MMB_DEVICE_PATH, std::strerror(err));
    return QUIL_ERR_MEMORY_ILLEGAL_PARAM;
}

// `policy` is the caller's allocation policy as a number (read with enum_number).
quilError malloc_card(const char* func, void** addr, size_t size, uint32_t policy, bool cached) {
    // The argument checks need no card, so they come before the environment is looked up. `*addr`
    // is written only at the very end: on a failure the caller's pointer keeps its value.
    if (addr == nullptr)
        return nil(func);
    if (!size_fits(func, size))
        return QUIL_ERR_MEMORY_ILLEGAL_PARAM;
    // Relies on QUIL_MEM_MALLOC_SIZE_ALIGN being the highest policy; one added above it is refused
    // until this bound moves.
    if (policy > QUIL_MEM_MALLOC_SIZE_ALIGN) {
        RT_LOG_AT(spdlog::level::err, TAG, func, "unknown allocation policy {}", policy);
        return QUIL_ERR_MEMORY_ILLEGAL_PARAM;
    }
    environment env;
    quilError rc = current(env);
    if (rc != 0)
        return rc;
    quil::pkg::host::memory_request request;
    quil::pkg::host::memory_response response;
    request.alloc(static_cast<unsigned>(size), static_cast<unsigned>(policy), cached);
    rc = invoke(request, response, env);
    if (rc != 0)
        return rc;
    void* block = response.get_addr();
    if (block == nullptr) {
        // address 0 names no block: reporting it as one would hand out card address 0
        RT_LOG_AT(spdlog::level::err, TAG, func, "card answered allocation of {} bytes with address 0", size);
        return QUIL_ERR_MEMORY_EXECUTE_FAIL;
    }
    // This record is what check_allocated looks up, so free, flush and invalidate depend on it to
    // accept the address later. It belongs to the card the request was sent to.
    if (std::shared_ptr<device> d = device_of(env))
        d->memories().add(reinterpret_cast<uint64_t>(block), static_cast<uint32_t>(size));
    *addr = block;
    return 0;
}

// The ends of a copy between host and card. The host physical end must lie inside a host block
// of this process (null: none). The card end (null: none) is the card's to judge: it knows what
// memory the calling process holds (its runtime blocks, and the blocks, frames and packs its
// modules handed it), and refuses the rest by moving none of it, which the caller then sees in
// one line naming the range.
struct copy_ends {
    const void* phy = nullptr;
    size_t size = 0;
    const void* card = nullptr;
    const char* direction = "";  // "to" or "from" the card
};

// The common path of the requests other than allocation: null check, environment, the two range
// checks, then `fill` writes the request and invoke sends it. `fill` runs only once the checks
// have passed. `allocated_only` demands that `addr` is in the card's record, and `host` keeps its
// empty default for anything but a copy.
template <typename Fill>
quilError simple(const char* func, const void* addr, bool allocated_only, Fill&& fill, copy_ends host = {}) {
    if (addr == nullptr)
        return nil(func);
    environment env;
    quilError rc = current(env);
    if (rc != 0)
        return rc;
    // Stops an unknown address before it reaches the card. A second free of the same block ends
    // here, because the first one erased its record, unless the address has been handed out again.
    if (allocated_only && (rc = check_allocated(env, addr)) != 0)
        return rc;
    if (host.phy != nullptr && (rc = check_host_phy(host.phy, host.size)) != 0)
        return rc;
    quil::pkg::host::memory_request request;
    quil::pkg::host::memory_response response;
    fill(request);
    rc = invoke(request, response, env);
    // Adds a log line only; `rc` goes back unchanged. With the link down the same code says
    // nothing about the range, so the line is left out then.
    if (rc == QUIL_ERR_TASK_EXECUTE_FAIL && host.card != nullptr) {
        // the copy's task failed with the link still up: the card moved none of the bytes, its
        // answer to a range it refuses
        std::shared_ptr<device> d = device_of(env);
        if (d && !d->get_channel().is_offline())
            RT_LOG_AT(spdlog::level::err, TAG, func,
                      "copy of {:#x} bytes {} card memory {:#x}..{:#x} failed ({:#x}): card {} moved none of it, as it "
                      "refuses a range this process does not hold (past the end of a block, a freed block, another "
                      "process's memory)",
                      host.size, host.direction, reinterpret_cast<uintptr_t>(host.card),
                      reinterpret_cast<uintptr_t>(host.card) + host.size, static_cast<unsigned>(rc), env.ids.device);
    }
    // The record goes only after the card has freed the block: after a failed free the address
    // stays known and the call can be repeated.
    if (rc == 0 && request.get_api() == API::FREE)
        if (std::shared_ptr<device> d = device_of(env))
            d->memories().erase(reinterpret_cast<uint64_t>(addr));
    return rc;
}

}  // namespace
}  // namespace quil::rt

using quil::pkg::host::memory_request;
using quil::rt::guarded;

namespace {
// Both names stand for the same code, so the entry points below hand guarded one value twice.
constexpr quilError FAILED = QUIL_ERR_MEMORY_EXECUTE_FAIL;
constexpr quilError NO_MEMORY = QUIL_ERR_MEMORY_EXECUTE_FAIL;
}  // namespace

quilError quilrtMalloc(void** addr, size_t size, quilrtMemMallocPolicy policy) {
    // The policy travels as a plain number, so that a value outside the enum reaches the range
    // check in malloc_card.
    return guarded(__func__, FAILED, NO_MEMORY,
                   [&] { return quil::rt::malloc_card("malloc", addr, size, quil::rt::enum_number(policy), false); });
}

quilError quilrtMallocCached(void** addr, size_t size, quilrtMemMallocPolicy policy) {
    // Differs from quilrtMalloc only in the cached flag and the logged name; both kinds of block
    // are recorded alike and go back through quilrtFree.
    return guarded(__func__, FAILED, NO_MEMORY,
                   [&] { return quil::rt::malloc_card("malloc_cached", addr, size, quil::rt::enum_number(policy), true); });
}

quilError quilrtFree(void* addr) {
    return guarded(__func__, FAILED, NO_MEMORY, [&] {
        return quil::rt::simple("free", addr, true, [&](const memory_request& r) { r.free(addr); });
    });
}

quilError quilrtMemFlush(void* addr, size_t size) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        // A null address skips the size check, so simple answers it with the null-pointer code
        // even when the size is too large as well.
        if (addr != nullptr && !quil::rt::size_fits("flush", size))
            return QUIL_ERR_MEMORY_ILLEGAL_PARAM;
        return quil::rt::simple("flush", addr, true,
                                [&](const memory_request& r) { r.flush(addr, static_cast<unsigned>(size)); });
    });
}

quilError quilrtMemInvalidate(void* addr, size_t size) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (addr != nullptr && !quil::rt::size_fits("invalidate", size))
            return QUIL_ERR_MEMORY_ILLEGAL_PARAM;
        return quil::rt::simple("invalidate", addr, true,
                                [&](const memory_request& r) { r.invalidate(addr, static_cast<unsigned>(size)); });
    });
}

quilError quilrtMemset(void* addr, s32 value, size_t size) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (addr != nullptr && !quil::rt::size_fits("memset", size))
            return QUIL_ERR_MEMORY_ILLEGAL_PARAM;
        // With false, an address missing from the record is not refused here but goes to the card.
        return quil::rt::simple("memset", addr, false, [&](const memory_request& r) {
            // Only the low byte counts: -1 sets 0xFF and 0x141 sets 0x41.
            r.set(addr, static_cast<unsigned char>(value & 0xFF), static_cast<unsigned>(size));
        });
    });
}

quilError quilrtMemcpy(void* dst, const void* src, size_t size, quilrtMemcpyKind kind_value) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (dst == nullptr || src == nullptr)
            return quil::rt::nil("memcpy");
        const uint32_t number = quil::rt::enum_number(kind_value);
        if (number > QUIL_MEMCPY_DEVICE_TO_HOST_PHY) {
            RT_LOG_AT(spdlog::level::err, "memory", "memcpy", "unknown copy kind {}", number);
            return QUIL_ERR_MEMORY_ILLEGAL_PARAM;
        }
        const auto kind = static_cast<quilrtMemcpyKind>(number);
        // Comes before the size check and needs no card: a host copy may be 4 GiB or more, and
        // memmove allows the two ranges to overlap.
        if (kind == QUIL_MEMCPY_HOST_TO_HOST) {
            std::memmove(dst, src, size);
            return 0;
        }
        if (!quil::rt::size_fits("memcpy", size))
            return QUIL_ERR_MEMORY_ILLEGAL_PARAM;
        const auto n = static_cast<unsigned>(size);
        // The host physical end of the copy, if it has one.
        quil::rt::copy_ends host{nullptr, size, nullptr, ""};
        if (kind == QUIL_MEMCPY_HOST_PHY_TO_DEVICE)
            host.phy = src;
        else if (kind == QUIL_MEMCPY_DEVICE_TO_HOST_PHY)
            host.phy = dst;
        // The card end is dst for a copy to the card and src for one from it. For 0x100 bytes from
        // the host to card address 0x5000, a refusal is logged as "to card memory 0x5000..0x5100".
        const bool to_card = kind == QUIL_MEMCPY_HOST_TO_DEVICE || kind == QUIL_MEMCPY_HOST_PHY_TO_DEVICE;
        if (to_card || kind == QUIL_MEMCPY_DEVICE_TO_HOST || kind == QUIL_MEMCPY_DEVICE_TO_HOST_PHY) {
            host.card = to_card ? dst : src;
            host.direction = to_card ? "to" : "from";
        }
        // dst serves only simple's null check, already passed above; it may be a host address, so
        // it must not be looked up among the card's blocks.
        return quil::rt::simple("memcpy", dst, false, [&](const memory_request& r) {
            switch (kind) {
            case QUIL_MEMCPY_HOST_TO_DEVICE:
                r.write(src, dst, n, quil::pkg::HOST_TO_DEVICE);
                break;
            case QUIL_MEMCPY_DEVICE_TO_HOST:
                r.read(src, dst, n, quil::pkg::DEVICE_TO_HOST);
                break;
            case QUIL_MEMCPY_HOST_PHY_TO_DEVICE:
                r.write(src, dst, n, quil::pkg::HOST_PHY_TO_DEVICE);
                break;
            case QUIL_MEMCPY_DEVICE_TO_HOST_PHY:
                r.read(src, dst, n, quil::pkg::DEVICE_TO_HOST_PHY);
                break;
            default:
                // Reached by a kind that is neither host to host nor one of the four above. `host`
                // then names no physical and no card end, so simple neither queries the driver nor
                // logs a refused range.
                r.sync(src, dst, n);
                break;
            }
        }, host);
    });
}

quilError quilrtMemcmp(const void* first, const void* second, size_t size) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (first == nullptr || second == nullptr)
            return quil::rt::nil("memcmp");
        if (!quil::rt::size_fits("memcmp", size))
            return QUIL_ERR_MEMORY_ILLEGAL_PARAM;
        // A nonzero result can be the card's own status, which invoke passes through for CMP, or
        // an error code from the steps before it.
        return quil::rt::simple("memcmp", first, false,
                                [&](const memory_request& r) { r.cmp(first, second, static_cast<unsigned>(size)); });
    });
}

quilError quilrtMallocHost(void** ptr, size_t size) {
    if (ptr == nullptr) {
        RT_LOG_E("memory", "nil pointer");
        return QUIL_ERR_MEMORY_NULL_POINTER;
    }
    *ptr = std::malloc(size);
    return 0;
}

// Takes blocks from quilrtMallocHost, while card addresses belong to quilrtFree. Null is allowed,
// as std::free ignores it.
quilError quilrtFreeHost(void* ptr) {
    std::free(ptr);
    return 0;
}
