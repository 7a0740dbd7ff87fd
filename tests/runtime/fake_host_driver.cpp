#include "fake_host_driver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "emu_fixture.hpp"
#include "quil_emu_client.hpp"
#include "quil_host_driver.h"

namespace rt_e2e {

namespace dev = quil::emu::dev;

class host_file : public dev::file {
public:
    host_file(fake_host_driver& driver, pid_t pid) : m_driver(driver), m_pid(pid) {}
    ~host_file() override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_sets.clear();  // the card ends see their ports released and end
        for (auto& c : m_cards)
            c->wait(5000);
    }

    long ioctl(dev::caller& who, unsigned long request, uint64_t arg) override {
        switch (request) {
        case IOC_QUIL_DEVICE_LIST: {
            quil_device_list list{};
            list.num = static_cast<uint32_t>(m_driver.m_cards);
            for (int i = 0; i < m_driver.m_cards; ++i)
                list.ids[i] = i + 1;
            return who.write(arg, &list, sizeof list);
        }
        case IOC_QUIL_CONN_STATUS: {
            quil_device_connect_status status{};
            {
                std::lock_guard<std::mutex> lock(m_driver.m_mtx);
                for (int i = 1; i <= m_driver.m_cards; ++i)
                    status.status[i] = m_driver.m_disconnected.count(i) ? 0 : 1;
            }
            m_changed = false;
            return who.write(arg, &status, sizeof status);
        }
        case IOC_QUIL_PORT_MANAGE:
            return allocate(who, arg);
        case IOC_QUIL_WAKEUP:
            m_changed = true;
            wake();
            return 0;
        case IOC_QUIL_RESET:
            ++m_driver.m_resets;
            return 0;
        case IOC_QUIL_REBOOT:
            ++m_driver.m_reboots;
            return 0;
        case IOC_QUIL_BUS_INFO: {
            quil_device_bus_info info{};
            if (who.read(arg, &info, sizeof info) < 0)
                return -EFAULT;
            const uint32_t card = info.word[0];
            info = quil_device_bus_info{{card + 0x10, 0, card, 0}};  // bus, domain, slot, function
            return who.write(arg, &info, sizeof info);
        }
        case IOC_QUIL_PID_NUM: {
            quil_device_pid_num n{};
            if (who.read(arg, &n, sizeof n) < 0)
                return -EFAULT;
            n.num = m_sets.empty() ? 0 : 1;
            return who.write(arg, &n, sizeof n);
        }
        case IOC_QUIL_PID_INFO: {
            quil_device_pid_info list{};
            if (who.read(arg, &list, sizeof list) < 0)
                return -EFAULT;
            if (list.capacity < 1)
                return -EINVAL;
            const uint32_t pid = static_cast<uint32_t>(m_pid);
            return who.write(list.addr, &pid, sizeof pid);
        }
        default:
            return -ENOTTY;
        }
    }

    uint32_t poll(dev::caller&) override { return POLLOUT | (m_changed ? POLLIN : 0); }

    void status_changed() {
        m_changed = true;
        wake();
    }

private:
    long allocate(dev::caller& who, uint64_t arg) {
        quil_device_info info{};
        if (who.read(arg, &info, sizeof info) < 0)
            return -EFAULT;
        ++m_driver.m_port_requests;
        if (info.cmd != 1 || info.device < 1 || info.device > static_cast<uint32_t>(m_driver.m_cards))
            return -EINVAL;
        bool start_card;
        uint32_t port_num;
        std::vector<std::string> extra;
        {
            std::lock_guard<std::mutex> lock(m_driver.m_mtx);
            start_card = m_driver.m_start_card;
            port_num = m_driver.m_port_num;
            extra = m_driver.m_card_args;
        }
        int err = 0;
        auto set = quil::emu::client::allocate_ports(static_cast<int32_t>(info.device), 4, &err);
        if (!set)
            return err < 0 ? err : -EIO;
        info.port_num = port_num;
        for (int i = 0; i < 4; ++i)
            info.ports[i] = static_cast<uint32_t>(set->ports()[i]);
        std::lock_guard<std::mutex> lock(m_mtx);
        if (start_card) {
            std::vector<std::string> args = {m_driver.m_program};
            for (int i = 0; i < 4; ++i)
                args.push_back(std::to_string(set->ports()[i]));
            args.insert(args.end(), extra.begin(), extra.end());
            m_cards.push_back(quil::emu::testing::run_as_card(static_cast<int>(info.device), [args] {
                std::vector<char*> argv;
                for (const auto& a : args)
                    argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                ::execv(argv[0], argv.data());
                return 127;
            }));
        }
        m_sets.push_back(std::move(set));
        return who.write(arg, &info, sizeof info);
    }

    fake_host_driver& m_driver;
    pid_t m_pid;
    std::atomic<bool> m_changed{false};
    std::mutex m_mtx;  // guards m_sets and m_cards
    std::vector<std::unique_ptr<quil::emu::client::port_set>> m_sets;
    std::vector<std::unique_ptr<quil::emu::testing::child>> m_cards;

    friend class fake_host_driver;
};

bool host_driver_served(const std::string& run_dir) {
    struct stat st {};
    return ::stat((run_dir + "/host/nodes" QUIL_HOST_DEVICE_PATH).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {
std::mutex g_files_mtx;                 // guards g_files
std::set<host_file*> g_files;           // open files, for status changes
}  // namespace

std::unique_ptr<fake_host_driver> fake_host_driver::start(const std::string& run_dir, int cards,
                                                          std::string card_program) {
    std::unique_ptr<fake_host_driver> d(new fake_host_driver());
    d->m_cards = cards;
    d->m_program = std::move(card_program);
    d->m_server = dev::server::create(run_dir, 0, ::getpid());
    if (!d->m_server)
        return nullptr;
    fake_host_driver* self = d.get();
    dev::node n;
    n.path = QUIL_HOST_DEVICE_PATH;
    n.open = [self](dev::caller& who, int, std::unique_ptr<dev::file>& out) {
        struct tracked : host_file {
            tracked(fake_host_driver& d, pid_t pid) : host_file(d, pid) {
                std::lock_guard<std::mutex> lock(g_files_mtx);
                g_files.insert(this);
            }
            ~tracked() override {
                std::lock_guard<std::mutex> lock(g_files_mtx);
                g_files.erase(this);
            }
        };
        out = std::make_unique<tracked>(*self, who.pid());
        return 0;
    };
    if (d->m_server->add(std::move(n)) != 0 || d->m_server->start() != 0)
        return nullptr;
    return d;
}

fake_host_driver::~fake_host_driver() {
    if (m_server)
        m_server->stop();
}

void fake_host_driver::set_connected(int card, bool connected) {
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (connected)
            m_disconnected.erase(card);
        else
            m_disconnected.insert(card);
    }
    std::lock_guard<std::mutex> lock(g_files_mtx);
    for (host_file* f : g_files)
        f->status_changed();
}

void fake_host_driver::set_start_card(bool start) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_start_card = start;
}

void fake_host_driver::set_port_num(uint32_t n) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_port_num = n;
}

void fake_host_driver::set_card_args(std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_card_args = std::move(args);
}

size_t fake_host_driver::open_files() const { return m_server->open_files(QUIL_HOST_DEVICE_PATH); }

}  // namespace rt_e2e
