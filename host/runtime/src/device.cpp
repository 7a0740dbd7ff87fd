/*
 * Ties one card's transport, channel and contexts together through open and close, then implements
 * the C entry points for device control. A device is built closed; the manager opens it on the
 * first activation and closes it when the activation count returns to 0 or the caller forces it.
 * The entry points keep no state of their own: the supported ones run on the device_manager
 * singleton, which owns the card table and the thread bindings.
 */
#include "device.hpp"

#include "context.hpp"
#include "device_manager.hpp"
#include "quil_rt_api.h"
#include "rt_util.hpp"

namespace quil::rt {

namespace {
constexpr const char* TAG = "device";
}

// Adding an address that is already present replaces its size, so there is one entry per address.
void memory_map::add(uint64_t addr, uint32_t size) {
    std::lock_guard<std::mutex> lock(m_mtx);
    // The size is held signed and cast back in print(), which restores the same bits: 0x80000000
    // is negative in the map and is logged as 0x80000000 again.
    m_map[addr] = static_cast<int32_t>(size);
}

void memory_map::erase(uint64_t addr) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_map.erase(addr);
}

bool memory_map::contains(uint64_t addr) const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_map.count(addr) != 0;
}

void memory_map::print() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_map.empty())
        return;
    RT_LOG_C(TAG, "allocated device memories: {}", m_map.size());
    for (const auto& entry : m_map)
        RT_LOG_C(TAG, "[{:#x}] : {:#x} bytes", entry.first, static_cast<uint32_t>(entry.second));
}

device::device(device_manager* manager, int32_t id, quil::comm::COMM_TYPE kind)
    : device(manager, id, quil_create_comm_instance(kind)) {}

device::device(device_manager* manager, int32_t id, std::shared_ptr<quil::comm::icomm> comm)
    : m_manager(manager), m_id(id), m_comm_type(quil::comm::COMM_TYPE_PCIE), m_comm(std::move(comm)) {
    // The member is tested, not the parameter, because comm has been moved from by now.
    if (!m_comm)
        throw std::runtime_error("no transport");
    m_channel = std::make_unique<channel>(m_comm);
    // The channel's answer replaces the PCIE preset, so open() chooses its arguments by the
    // transport really in use, also when the caller supplied it.
    m_comm_type = m_channel->comm_type();
    m_context_manager = std::make_shared<context_manager>(this);
}

device::~device() {
    // m_open is set only at the end of a successful open(), so a card that was never opened,
    // failed to open or is already closed is not closed here.
    if (m_open)
        close();
    m_context_manager.reset();  // its streams leave the channel first
    m_channel.reset();
}

bool device::open(const quil_device_info& info) {
    m_info = info;
    RT_LOG_I(TAG, "{} +++", m_id);
    quil::comm::comm_args_t args{};
    if (m_comm_type == quil::comm::COMM_TYPE_PCIE) {
        // active() rejects only a count of 0, so a card granted 2 ports gets as far as this test
        // and active() then returns QUIL_ERR_DEVICE_OPEN. Of 8 granted ports the first 4 are used.
        if (info.port_num < 4) {
            RT_LOG_E(TAG, "pcie device {} needs at least 4 ports", m_id);
            return false;
        }
        args.pcie.handshake = true;
        args.pcie.target = m_id;
        for (int i = 0; i < 4; ++i)
            args.pcie.port[i] = static_cast<int32_t>(info.ports[i]);
    }
    m_comm->set_attr(quil::comm::ATTR_DMA_BUF_SIZE, quil::comm::attr_value{info.dma_buf_size});
    if (!m_comm->open(&args))
        return false;
    if (!m_channel->start()) {
        // The transport is already open but m_open is still false, so the destructor would not
        // close it; it has to be undone here.
        m_comm->close();
        return false;
    }
    m_open = true;
    RT_LOG_I(TAG, "{} ---", m_id);
    return true;
}

void device::close() {
    RT_LOG_I(TAG, "{} +++", m_id);
    // The channel goes offline before its transport is closed under it, and is stopped only after
    // that.
    m_channel->offline();
    m_comm->close();
    m_channel->stop();
    // What is logged here are the allocations that were added and not erased by the time the card
    // closes.
    m_memory_map.print();
    m_open = false;
    RT_LOG_I(TAG, "{} ---", m_id);
}

}  // namespace quil::rt

using quil::rt::device_manager;
using quil::rt::guarded;

namespace {
// The constant of the same name above lives inside quil::rt and is not visible to these global
// functions.
constexpr const char* TAG = "device";
constexpr quilError FAILED = QUIL_ERR_DEVICE_QUERY_DEVICE;
constexpr quilError NO_MEMORY = QUIL_ERR_DEVICE_NO_MEMORY;
}  // namespace

quilError quilrtSetDevice(s32 device) {
    return guarded(__func__, FAILED, NO_MEMORY, [&] { return device_manager::get_instance().active(device); });
}

quilError quilrtResetDevice(s32 device) {
    return guarded(__func__, FAILED, NO_MEMORY,
                   [&] { return device_manager::get_instance().deactive(device, false); });
}

quilError quilrtSynchronizeDevice(void) {
    return guarded(__func__, FAILED, NO_MEMORY, [&] { return device_manager::get_instance().synchronize(); });
}

quilError quilrtRebootDevice(s32 device) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        auto& manager = device_manager::get_instance();
        // A card activated 3 times is forced down to 0 first, then rebooted, then activated once,
        // so its count ends at 1 and the calling thread is bound to it. If the reboot fails, the
        // card stays deactivated.
        if (manager.is_actived(device)) {
            const quilError rc = manager.deactive(device, true);
            if (rc != 0)
                return rc;
        }
        const quilError rc = manager.reboot_device(device);
        if (rc != 0)
            return rc;
        return manager.active(device);
    });
}

quilError quilrtGetDeviceCount(u32* count) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (count == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_DEVICE_NULL_POINTER;
        }
        *count = device_manager::get_instance().device_count();
        return 0;
    });
}

quilError quilrtGetDeviceList(quilrtDeviceList* list) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (list == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_DEVICE_NULL_POINTER;
        }
        device_manager::get_instance().get_device_list(*list);
        return 0;
    });
}

// The output parameter is never written.
quilError quilrtGetDeviceUtilizationRate(s32, s32*) {
    RT_LOG_E(TAG, "unsupported yet");
    return QUIL_ERR_DEVICE_UNSUPPORT;
}

quilError quilrtGetDeviceBusInfo(s32 device, quilrtDeviceBusInfo* info) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (info == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_DEVICE_NULL_POINTER;
        }
        return device_manager::get_instance().get_bus_info(device, *info);
    });
}

quilError quilrtGetDevicePidInfo(s32 device, quilrtDevicePidInfo* info) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (info == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_DEVICE_NULL_POINTER;
        }
        return device_manager::get_instance().get_pid_info(device, *info);
    });
}

quilError quilrtGetDevice(s32* device) {
    return guarded(__func__, FAILED, NO_MEMORY, [&]() -> quilError {
        if (device == nullptr) {
            RT_LOG_E(TAG, "nil pointer");
            return QUIL_ERR_DEVICE_NULL_POINTER;
        }
        const s32 id = device_manager::get_instance().get_current_device();
        // The manager reports an unbound thread by this value in place of a card id, so it must be
        // filtered out before *device is written.
        if (id == QUIL_ERR_DEVICE_INVALID_ID) {
            RT_LOG_E(TAG, "current thread has no active device");
            return QUIL_ERR_DEVICE_NO_ACTIVE_DEVICE;
        }
        *device = id;
        return 0;
    });
}
