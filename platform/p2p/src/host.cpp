// "/dev/p2p" on the host: the cards whose card kernel runs, with their PCIe addresses.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>

#include "p2p_info.h"
#include "quil_emu/layout.hpp"
#include "quil_emu/log.hpp"
#include "quil_p2p_driver.hpp"

namespace quil::emu::p2p {

namespace {
constexpr const char* tag = "p2p-host";
}

class host_driver {
public:
    explicit host_driver(host_config cfg) : m_cfg(std::move(cfg)) {}

    long config_get(dev::caller& who, uint64_t arg) {
        p2p_device_config_t record{};
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (m_fail_next > 0) {
                --m_fail_next;
                ++m_refused;
                QUIL_EMU_LOG(warn, tag, "pid {}: configuration read failed by the fault switch", who.pid());
                return -EIO;
            }
            for (int32_t card : m_cfg.cards) {
                if (record.device_num == P2P_MAX_DEVICES)
                    break;
                if (m_hidden.count(card) || (m_cfg.card_up && !m_cfg.card_up(card)))
                    continue;
                p2p_device_info_t& d = record.devices[record.device_num++];
                d.target_id = static_cast<uint32_t>(card);
                d.dma_pci_addr = pci_of(card, dma_regs_phys);
                d.mbox_pci_addr = pci_of(card, mbox_phys);
                d.cmm_phy_addr = layout::card_cmm_base;
                d.cmm_size = layout::card_cmm_size;
            }
            ++m_reads;
        }
        return who.write(arg, &record, sizeof(record));
    }

    std::string control(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_mtx);
        const long v = std::strtol(value.c_str(), nullptr, 0);
        if (key.empty()) {
            std::ostringstream out;
            out << "reads=" << m_reads << " refused=" << m_refused << " hidden=" << m_hidden.size();
            return out.str();
        }
        if (key == "hide")
            m_hidden.insert(static_cast<int32_t>(v));
        else if (key == "fail_next")
            m_fail_next = static_cast<int>(v);
        else if (key == "reset")
            m_hidden.clear(), m_fail_next = 0;
        else
            return "error: unknown key " + key;
        return "ok";
    }

private:
    host_config m_cfg;
    std::mutex m_mtx;  // guards everything below
    std::set<int32_t> m_hidden;  // fault switch: cards left out of the list
    int m_fail_next = 0;
    uint64_t m_reads = 0;
    uint64_t m_refused = 0;
};

namespace {

class host_file : public dev::file {
public:
    explicit host_file(std::shared_ptr<host_driver> d) : m_driver(std::move(d)) {}
    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        if (request == IOC_ZV_P2P_CONFIG_GET)
            return m_driver->config_get(who, arg);
        return -ENOTTY;
    }

private:
    std::shared_ptr<host_driver> m_driver;
};

}  // namespace

std::shared_ptr<host_driver> install_host(dev::server& srv, host_config cfg, int* error) {
    auto d = std::make_shared<host_driver>(std::move(cfg));
    dev::node n;
    n.path = P2P_DEV_PATH;
    n.open = [d](dev::caller&, int, std::unique_ptr<dev::file>& out) {
        out = std::make_unique<host_file>(d);
        return 0;
    };
    n.control = [d](const std::string& key, const std::string& value) { return d->control(key, value); };
    const int rc = srv.add(std::move(n));
    if (error)
        *error = rc;
    return rc == 0 ? d : nullptr;
}

}  // namespace quil::emu::p2p
