// The card files: their providers (card kernel nodes, thermal model, CPU and decoder clocks), the
// switches, and the mounts in the card's namespace.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "fuse_view.hpp"
#include "quil_cardfs.hpp"
#include "quil_dev_server.hpp"
#include "quil_kernel.hpp"
#include "quil_emu/log.hpp"

namespace quil::emu::cardfs {

namespace {

constexpr const char* tag = "cardfs";
constexpr const char* version_banner = "VK460 card SDK V3.0.2_20250326020141\n";
constexpr const char* cpu_policy = "cpufreq/policy0/";
constexpr const char* vdec_dir = "soc/19000000.vdec/devfreq/19000000.vdec/";
constexpr const char* vdec_device = "19000000.vdec";
const uint32_t cpu_freqs[] = {1200000, 1400000, 1700000};      // kHz
const uint32_t vdec_freqs[] = {624000000, 500000000, 400000000};  // Hz
constexpr int mount_timeout_ms = 10000;

// A whole decimal number with an optional line break after it.
bool read_value(const std::string& text, uint64_t& v) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::strtoull(t.c_str(), nullptr, 10);
    return true;
}

template <size_t N>
std::string list_text(const uint32_t (&values)[N]) {
    std::string out;
    for (size_t i = 0; i < N; ++i) out += (i ? " " : "") + std::to_string(values[i]);
    return out + "\n";
}

template <size_t N>
bool listed(const uint32_t (&values)[N], uint64_t v) {
    return std::find(std::begin(values), std::end(values), v) != std::end(values);
}

}  // namespace

struct card_files::impl {
    config cfg;
    std::vector<std::unique_ptr<fuse_view>> views;

    std::mutex mtx;  // guards the settings below
    int32_t fixed_temp = -1;  // m°C; -1: the model
    bool temp_fail = false;
    uint32_t cpu_freq = 1700000;
    uint32_t vdec_freq = 624000000;
    std::atomic<uint64_t> reads{0}, writes{0}, refused{0};

    // The model: 40 °C idle, up to 20 °C more with the machine's load per CPU.
    int32_t model_temp() {
        double load = 0;
        std::ifstream in("/proc/loadavg");
        in >> load;
        const long cpus = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
        const double share = std::min(1.0, std::max(0.0, load / static_cast<double>(cpus)));
        return 40000 + static_cast<int32_t>(std::lround(share * 200)) * 100;
    }

    provider proc_provider() {
        provider p;
        dev::server* srv = cfg.srv;
        p.list = [srv] {
            std::vector<std::string> out{"zv_proc/version"};
            for (const auto& path : srv->paths())
                if (path.rfind("/proc/", 0) == 0 && path.size() > 6) out.push_back(path.substr(6));
            return out;
        };
        p.read = [this, srv](const std::string& path, std::string& text) {
            ++reads;
            if (path == "zv_proc/version") {
                text = version_banner;
                return 0;
            }
            return srv->read_local("/proc/" + path, text);
        };
        p.write = [this, srv](const std::string& path, const std::string& text) {
            ++writes;
            if (path == "zv_proc/version" || path == "meminfo") return -EACCES;
            return srv->write_local("/proc/" + path, text);
        };
        p.writable = [](const std::string& path) { return path != "zv_proc/version" && path != "meminfo"; };
        return p;
    }

    provider thermal_provider() {
        provider p;
        p.list = [] { return std::vector<std::string>{"thermal_zone0/temp", "thermal_zone0/type"}; };
        p.read = [this](const std::string& path, std::string& text) {
            ++reads;
            if (path == "thermal_zone0/type") {
                text = "soc_thermal\n";
                return 0;
            }
            std::lock_guard<std::mutex> lock(mtx);
            if (temp_fail) return -EIO;
            text = std::to_string(fixed_temp >= 0 ? fixed_temp : model_temp()) + "\n";
            return 0;
        };
        p.write = [](const std::string&, const std::string&) { return -EACCES; };
        p.writable = [](const std::string&) { return false; };
        return p;
    }

    provider cpufreq_provider() {
        provider p;
        const std::string pol = cpu_policy;
        p.list = [pol] {
            return std::vector<std::string>{pol + "scaling_available_frequencies", pol + "scaling_setspeed",
                                            pol + "scaling_cur_freq", pol + "scaling_governor", pol + "cpuinfo_cur_freq"};
        };
        p.read = [this, pol](const std::string& path, std::string& text) {
            ++reads;
            std::lock_guard<std::mutex> lock(mtx);
            const std::string name = path.substr(pol.size());
            if (name == "scaling_available_frequencies") text = list_text(cpu_freqs);
            else if (name == "scaling_governor") text = "userspace\n";
            else text = std::to_string(cpu_freq) + "\n";
            return 0;
        };
        p.write = [this, pol](const std::string& path, const std::string& text) {
            ++writes;
            uint64_t v = 0;
            if (path != pol + "scaling_setspeed") return -EACCES;
            if (!read_value(text, v) || !listed(cpu_freqs, v)) {
                ++refused;
                QUIL_EMU_LOG(info, tag, "card {}: CPU frequency {} refused", cfg.card, text.substr(0, 32));
                return -EINVAL;
            }
            std::lock_guard<std::mutex> lock(mtx);
            cpu_freq = static_cast<uint32_t>(v);
            return 0;
        };
        p.writable = [pol](const std::string& path) { return path == pol + "scaling_setspeed"; };
        return p;
    }

    provider vdec_provider() {
        provider p;
        const std::string dir = vdec_dir;
        p.list = [dir] {
            return std::vector<std::string>{dir + "userspace/set_freq", dir + "cur_freq", dir + "available_frequencies"};
        };
        p.read = [this, dir](const std::string& path, std::string& text) {
            ++reads;
            std::lock_guard<std::mutex> lock(mtx);
            text = path == dir + "available_frequencies" ? list_text(vdec_freqs) : std::to_string(vdec_freq) + "\n";
            return 0;
        };
        p.write = [this, dir](const std::string& path, const std::string& text) {
            ++writes;
            uint64_t v = 0;
            if (path != dir + "userspace/set_freq") return -EACCES;
            if (!read_value(text, v) || !listed(vdec_freqs, v)) {
                ++refused;
                return -EINVAL;
            }
            if (cfg.kernel) {  // the decoder's frequency scaling, when its driver registered one
                const int rc = cfg.kernel->devfreq_request(vdec_device, static_cast<unsigned long>(v));
                if (rc < 0 && rc != -ENOENT) {
                    ++refused;
                    return rc;
                }
            }
            std::lock_guard<std::mutex> lock(mtx);
            vdec_freq = static_cast<uint32_t>(v);
            return 0;
        };
        p.writable = [dir](const std::string& path) { return path == dir + "userspace/set_freq"; };
        return p;
    }
};

namespace {

struct planned {
    std::string mount_point;
    provider prov;
    int fuse_fd = -1;
    int machine_fd = -1;
    std::string options;
};

// In a child of the card kernel that joined the card's mount namespace: mounts each view over a
// clone of the folder it covers, reports "mounted" (the parent then serves), then moves each clone
// below its view at ".host" (the lookup of ".host" needs the parent's answer). Only system calls
// on what the parent prepared: the child of a threaded process.
[[noreturn]] void mount_child(const std::vector<planned>& plan, int user_fd, int mnt_fd, int report_fd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    char result = 'n';
    if ((user_fd >= 0 && ::setns(user_fd, CLONE_NEWUSER) < 0) || ::setns(mnt_fd, CLONE_NEWNS) < 0) {
        (void)!::write(report_fd, &result, 1);
        _exit(1);
    }
    int trees[8];
    for (size_t i = 0; i < plan.size() && i < 8; ++i) {
        trees[i] = static_cast<int>(
            ::syscall(SYS_open_tree, AT_FDCWD, plan[i].mount_point.c_str(), OPEN_TREE_CLONE | AT_RECURSIVE | OPEN_TREE_CLOEXEC));
        if (trees[i] < 0 || ::mount("quil_cardfs", plan[i].mount_point.c_str(), "fuse.quil_cardfs",
                                    MS_NOSUID | MS_NODEV, plan[i].options.c_str()) < 0) {
            result = static_cast<char>('0' + i);
            (void)!::write(report_fd, &result, 1);
            _exit(1);
        }
    }
    result = 'm';
    (void)!::write(report_fd, &result, 1);
    for (size_t i = 0; i < plan.size() && i < 8; ++i) {
        const std::string& at = plan[i].mount_point;  // prepared by the parent: no allocation here
        char target[256];
        const size_t n = std::min(at.size(), sizeof(target) - 8);
        std::memcpy(target, at.data(), n);
        std::memcpy(target + n, "/.host", 7);
        if (::syscall(SYS_move_mount, trees[i], "", AT_FDCWD, target, MOVE_MOUNT_F_EMPTY_PATH) < 0) {
            result = 'h';
            (void)!::write(report_fd, &result, 1);
            _exit(1);
        }
    }
    result = 'y';
    (void)!::write(report_fd, &result, 1);
    _exit(0);
}

// One byte from `fd` within `timeout_ms`; 0 when none came.
char read_report(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    for (;;) {
        int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        return r == 1 ? c : 0;
    }
}

}  // namespace

card_files::card_files(std::unique_ptr<impl> p) : m_impl(std::move(p)) {}
card_files::~card_files() = default;

std::unique_ptr<card_files> card_files::create(const config& cfg, int* error) {
    if (!cfg.srv || cfg.ns_holder <= 0) {
        if (error) *error = -EINVAL;
        return nullptr;
    }
    auto im = std::make_unique<impl>();
    im->cfg = cfg;
    impl* self = im.get();
    std::vector<planned> plan;
    const std::pair<const char*, provider> wanted[] = {
        {"/proc", self->proc_provider()},
        {"/sys/class/thermal", self->thermal_provider()},
        {"/sys/devices/system/cpu", self->cpufreq_provider()},
        {"/sys/devices/platform", self->vdec_provider()},
    };
    for (const auto& [where, prov] : wanted) {
        struct stat st {};
        if (::stat(where, &st) < 0 || !S_ISDIR(st.st_mode)) {
            QUIL_EMU_LOG(warn, tag, "card {}: no {} on this machine: its card files are missing", cfg.card, where);
            continue;
        }
        planned p;
        p.mount_point = where;
        p.prov = prov;
        p.fuse_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (p.fuse_fd < 0) {
            QUIL_EMU_LOG(warn, tag, "card {}: /dev/fuse: {}: the card's proc and sys files are missing", cfg.card,
                         strerror(errno));
            for (auto& q : plan) ::close(q.fuse_fd), ::close(q.machine_fd);
            return std::unique_ptr<card_files>(new card_files(std::move(im)));
        }
        // The entries beside the card's own: the machine's, but for "/proc" the proc of the
        // card's PID namespace, which the card's first process mounted in its tree.
        const std::string below =
            std::string(where) == "/proc" ? "/proc/" + std::to_string(cfg.ns_holder) + "/root/proc" : where;
        p.machine_fd = ::open(below.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        p.options = "fd=" + std::to_string(p.fuse_fd) + ",rootmode=40555,user_id=" + std::to_string(::geteuid()) +
                    ",group_id=" + std::to_string(::getegid()) + ",allow_other,default_permissions";
        plan.push_back(std::move(p));
    }
    const std::string base = "/proc/" + std::to_string(cfg.ns_holder) + "/ns/";
    struct stat own {}, theirs {};
    int user_fd = -1;
    if (::stat("/proc/self/ns/user", &own) == 0 && ::stat((base + "user").c_str(), &theirs) == 0 &&
        own.st_ino != theirs.st_ino)
        user_fd = ::open((base + "user").c_str(), O_RDONLY | O_CLOEXEC);
    const int mnt_fd = ::open((base + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
    int pipefd[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {user_fd, mnt_fd, pipefd[0], pipefd[1]})
            if (fd >= 0) ::close(fd);
    };
    pid_t child = -1;
    if (mnt_fd >= 0 && ::pipe2(pipefd, O_CLOEXEC) == 0) child = ::fork();
    if (child == 0) mount_child(plan, user_fd, mnt_fd, pipefd[1]);
    if (child < 0) {
        QUIL_EMU_LOG(warn, tag, "card {}: card files not mounted: {}", cfg.card, strerror(errno));
        close_all();
        for (auto& q : plan) ::close(q.fuse_fd), ::close(q.machine_fd);
        return std::unique_ptr<card_files>(new card_files(std::move(im)));
    }
    ::close(pipefd[1]);
    pipefd[1] = -1;
    const char mounted = read_report(pipefd[0], mount_timeout_ms);
    if (mounted != 'm') {
        QUIL_EMU_LOG(warn, tag, "card {}: card files not mounted (step {})", cfg.card, mounted ? mounted : '-');
        ::kill(child, SIGKILL);
        close_all();
        for (auto& q : plan) ::close(q.fuse_fd), ::close(q.machine_fd);
        return std::unique_ptr<card_files>(new card_files(std::move(im)));
    }
    for (auto& q : plan) {
        im->views.push_back(std::make_unique<fuse_view>(q.mount_point, q.prov, q.fuse_fd, q.machine_fd));
        im->views.back()->start(2);
    }
    const char placed = read_report(pipefd[0], mount_timeout_ms);
    if (placed != 'y') {
        QUIL_EMU_LOG(warn, tag, "card {}: the machine's entries are missing below the card files", cfg.card);
        ::kill(child, SIGKILL);
    }
    close_all();
    QUIL_EMU_LOG(info, tag, "card {}: {} card file views mounted", cfg.card, im->views.size());
    return std::unique_ptr<card_files>(new card_files(std::move(im)));
}

bool card_files::handles(const std::string& key) { return key == "files" || key.rfind("thermal.", 0) == 0; }

std::string card_files::control(const std::string& key, const std::string& value) {
    impl& m = *m_impl;
    std::lock_guard<std::mutex> lock(m.mtx);
    if (key == "files") {
        std::ostringstream out;
        out << "mounted=" << m.views.size() << " temp=" << (m.fixed_temp >= 0 ? m.fixed_temp : m.model_temp())
            << " fail=" << (m.temp_fail ? 1 : 0) << " cpu_freq=" << m.cpu_freq << " vdec_freq=" << m.vdec_freq
            << " reads=" << m.reads << " writes=" << m.writes << " refused=" << m.refused;
        return out.str();
    }
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    const bool number = !value.empty() && *end == '\0';
    if (key == "thermal.temp" && number && v >= -1 && v <= 200000) m.fixed_temp = static_cast<int32_t>(v);
    else if (key == "thermal.fail" && number) m.temp_fail = v != 0;
    else if (key == "thermal.reset") m.fixed_temp = -1, m.temp_fail = false;
    else return "error: bad switch " + key + "=" + value;
    return "ok";
}

}  // namespace quil::emu::cardfs
