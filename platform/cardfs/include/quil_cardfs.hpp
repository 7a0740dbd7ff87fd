#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quil::emu::dev {
class server;
}
namespace quil::kern {
class kernel;
}

// The card files that card tools read at their card paths, inside card N's mount namespace:
//   "/proc"                    the card kernel's "/proc/zv_proc/..." entries and "/proc/meminfo",
//                              a "/proc/zv_proc/version" banner; every other entry links to the
//                              proc of the card's PID namespace (mounted below at ".host")
//   "/sys/class/thermal"       "thermal_zone0/temp" of a small thermal model
//   "/sys/devices/system/cpu"  "cpufreq/policy0/..." with the card's CPU frequencies
//   "/sys/devices/platform"    the decoder clock "soc/19000000.vdec/devfreq/19000000.vdec/..."
// Each is a FUSE file system served by threads of the card kernel: a file's text is made at each
// open, a write is checked and applied at once (a refused value fails the write), and when the
// card kernel ends every access fails (the connection goes with it) instead of hanging.
namespace quil::emu::cardfs {

// Served files of one mount point, by path relative to it ("zv_proc/npu/top").
struct provider {
    std::function<std::vector<std::string>()> list;
    std::function<int(const std::string& path, std::string& text)> read;         // 0 or -errno
    std::function<int(const std::string& path, const std::string& text)> write;  // 0 or -errno
    std::function<bool(const std::string& path)> writable;
};

struct config {
    int32_t card = 1;
    pid_t ns_holder = 0;           // holder of the card's namespaces
    dev::server* srv = nullptr;    // the card kernel's nodes (must outlive the files)
    kern::kernel* kernel = nullptr;  // frequency requests of the decoder clock (may be null)
};

class card_files {
public:
    // Mounts the views in the card's mount namespace and serves them. A view whose mount point
    // the machine lacks, or all of them when FUSE cannot be used, is left out with a warning:
    // the card files are then missing, the rest of the card works. Null only on a bad config.
    static std::unique_ptr<card_files> create(const config& cfg, int* error = nullptr);
    ~card_files();
    card_files(const card_files&) = delete;
    card_files& operator=(const card_files&) = delete;

    // Switches of "/dev/zv_hw_model": `thermal.temp=<m°C>` (fixed reading; -1: the model again),
    // `thermal.fail=0|1` (reading fails), `thermal.reset`; key "files": the statistics
    // "mounted= temp= fail= cpu_freq= vdec_freq= reads= writes= refused=".
    std::string control(const std::string& key, const std::string& value);
    static bool handles(const std::string& key);

    struct impl;

private:
    explicit card_files(std::unique_ptr<impl> p);
    std::unique_ptr<impl> m_impl;
};

}  // namespace quil::emu::cardfs
