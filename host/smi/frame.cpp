// The tool's log line, the card list and the per-card activation guard.
#include <sys/time.h>

#include <cstdarg>
#include <ctime>

#include "smi.hpp"

QUIL_SMI_LOG_LEVEL_E g_quil_smi_log_level = QUIL_SMI_LOG_ERROR;
volatile bool g_exit = false;

namespace {
int g_status = 0;
}  // namespace

int quil_smi_status() { return g_status; }
void quil_smi_failed() { g_status = 1; }

void quil_smi_log(const char* func, int line, const char* fmt, ...) {
    if (g_quil_smi_log_level <= QUIL_SMI_LOG_CRITICAL)
        return;
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    char message[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    // one call: the runtime's logger shares standard output and must not split the line
    printf("[%02u-%02u %02u:%02u:%02u:%03u][E][%s][%s][%4d]: %s\n", static_cast<unsigned>(tm.tm_mon + 1),
           static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
           static_cast<unsigned>(tm.tm_sec), static_cast<unsigned>(tv.tv_usec / 1000), "smi", func, line, message);
    fflush(stdout);
}

device_manager::device_manager() {
    const quilError rc = quilInit(nullptr);
    if (rc != 0) {
        QUIL_SMI_LOG("quil init fail, ret = 0x%x", static_cast<unsigned>(rc));
        quil_smi_failed();
        return;
    }
    m_inited = true;
    if (quilrtGetDeviceList(&m_conn_devices) != 0 || m_conn_devices.num > 256) {
        m_conn_devices.num = 0;  // a failed list selects no card
        quil_smi_failed();
        return;
    }
    m_devices.assign(m_conn_devices.devices, m_conn_devices.devices + m_conn_devices.num);
}

device_manager::~device_manager() {
    if (m_inited)
        quilFinalize();
}

bool device_manager::set_devices(const std::vector<uint32_t>& indices) {
    std::vector<int32_t> ids;
    for (uint32_t index : indices) {
        if (index >= m_conn_devices.num) {
            QUIL_SMI_LOG("device index %d is out of connected devices number %d", static_cast<int>(index),
                         static_cast<int>(m_conn_devices.num));
            quil_smi_failed();
            return false;
        }
        ids.push_back(m_conn_devices.devices[index]);
    }
    m_devices = std::move(ids);
    return true;
}

bool check_if_specify_a_device(uint32_t device_index) {
    return device_manager::get_instance().set_devices({device_index});
}

active_device_guard::active_device_guard(int32_t device) : m_device(device) {
    const quilError rc = quilrtSetDevice(device);
    if (rc != 0) {
        QUIL_SMI_LOG("active device %d fail, ret = 0x%x", device, static_cast<unsigned>(rc));
        m_device = -1;
        quil_smi_failed();
        return;
    }
    m_active = true;
}

active_device_guard::~active_device_guard() {
    if (m_active)
        quilrtResetDevice(m_device);
}
