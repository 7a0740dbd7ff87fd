#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "quil_host_driver.h"
#include "quil_rt_type.h"
#include "singleton.hpp"
#include "threadx.hpp"

namespace quil::rt {

class device;

// The owner of "/dev/quil_host" in the process: the card table, activations, thread-to-card
// bindings and the "rt-listen" thread that takes disconnected cards offline.
// Lock order: m_init_mtx, m_devices_mtx, then a context manager's mutex, then the binding map's;
// m_threads_mtx is taken alone or under m_devices_mtx. m_devices_mtx is never held across a port
// request, a handshake or a control request: a card under (de)activation is marked busy instead.
class device_manager : public quil::singleton<device_manager> {
public:
    quilError init();
    quilError deinit();
    bool is_actived(int32_t card);
    quilError active(int32_t card);
    quilError deactive(int32_t card, bool force);
    void bind_thread(uint32_t tid, int32_t card);
    void unbind_thread(uint32_t tid);
    int32_t get_current_device();
    uint32_t get_device_list(quilrtDeviceList& list);
    uint32_t device_count();
    quilError synchronize();
    quilError get_bus_info(int32_t card, quilrtDeviceBusInfo& info);
    quilError get_pid_info(int32_t card, quilrtDevicePidInfo& info);
    quilError reboot_device(int32_t card);
    std::shared_ptr<device> find(int32_t card);

    // A thread ended: its card binding goes (safe after the manager's destruction).
    static void forget_thread(uint32_t tid);
    // At process exit without a matching quilFinalize: the whole deinit, whatever the count.
    static void finalize_at_exit();

private:
    friend class quil::singleton<device_manager>;
    struct card_entry {
        std::shared_ptr<device> dev;
        int32_t active = 0;
        bool busy = false;  // an activation or deactivation runs without m_devices_mtx
    };

    device_manager();
    ~device_manager();
    quilError probe();
    void listen();
    card_entry* wait_idle_locked(std::unique_lock<std::mutex>& lock, int32_t card);
    void stop_listen(bool log);
    void stop_locked();  // the deinit that reaches 0; m_init_mtx held

    int m_fd = -1;
    int m_stop_fd = -1;  // eventfd: wakes "rt-listen" when it is to stop
    int32_t m_init_count = 0;
    quil::threadx m_listen;
    std::mutex m_init_mtx;     // serialises init and deinit
    std::mutex m_devices_mtx;  // guards m_devices (entries, counts, busy marks)
    std::condition_variable m_devices_cv;  // a busy mark was cleared
    std::unordered_map<int32_t, card_entry> m_devices;
    std::mutex m_threads_mtx;  // guards m_threads
    std::unordered_map<uint32_t, int32_t> m_threads;
};

}  // namespace quil::rt
