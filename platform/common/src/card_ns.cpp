#include "quil_emu/card_ns.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fstream>

#include "quil_emu/env.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/wire.hpp"

namespace quil::emu {

namespace {

int bind(const std::string& from, const std::string& to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) < 0) {
        int err = errno;
        QUIL_EMU_LOG(error, "card-ns", "bind {} on {}: {}", from, to, strerror(err));
        return -err;
    }
    return 0;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// The top folders below "/tmp" of the run directory, of this program and of the platform's
// programs: a build tree under "/tmp" stays usable from inside the card.
std::vector<std::string> kept_under_tmp(const std::string& run) {
    std::vector<std::string> paths{run};
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) paths.emplace_back(exe, static_cast<size_t>(n));
    if (const char* bin = std::getenv("QUIL_EMU_BIN_DIR")) paths.emplace_back(bin);
    std::vector<std::string> keep;
    for (const auto& p : paths) {
        if (p.rfind("/tmp/", 0) != 0) continue;
        std::string top = p.substr(0, p.find('/', 5));
        if (top.size() <= 5) continue;
        if (std::find(keep.begin(), keep.end(), top) == keep.end()) keep.push_back(top);
    }
    return keep;
}

}  // namespace

std::string card_root(const std::string& run, int32_t card) { return side_dir(run, card) + "/root"; }

int enter_card_namespace(const std::string& run, int32_t card) {
    std::string root = card_root(run, card);
    for (const char* sub : {"/tmp", "/opt/bin/quilSlave", "/opt/data"}) {
        int rc = wire::make_dirs(root + sub);
        if (rc < 0) return rc;
    }
    int run_fd = ::open(run.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (run_fd < 0) return -errno;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    int flags = CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER);
    int rc = 0;
    if (::unshare(flags) < 0) {
        rc = -errno;
    } else if (uid != 0 && (!write_file("/proc/self/setgroups", "deny") ||
                            !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
                            !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))) {
        rc = -EPERM;
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
        rc = -errno;
    } else if (::mount("tmpfs", "/opt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") < 0) {
        rc = -errno;  // the machine's "/opt" stays untouched below it
    }
    if (rc == 0) rc = wire::make_dirs("/opt/bin/quilSlave");
    if (rc == 0) rc = wire::make_dirs("/opt/data");
    if (rc == 0) rc = bind(root + "/opt/bin/quilSlave", "/opt/bin/quilSlave");
    if (rc == 0) rc = bind(root + "/opt/data", "/opt/data");
    // What lives under the machine's "/tmp" and must stay reachable (the run directory, the
    // programs card processes start) is kept aside and mounted back at its path.
    const std::vector<std::string> keep = kept_under_tmp(run);
    for (size_t i = 0; rc == 0 && i < keep.size(); ++i) {
        const std::string aside = "/opt/.keep" + std::to_string(i);
        rc = wire::make_dirs(aside);
        if (rc == 0) rc = bind(keep[i], aside);
    }
    if (rc == 0) rc = bind(root + "/tmp", "/tmp");
    for (size_t i = 0; rc == 0 && i < keep.size(); ++i) {
        const std::string aside = "/opt/.keep" + std::to_string(i);
        rc = wire::make_dirs(keep[i]);
        if (rc == 0) rc = bind(aside, keep[i]);
        ::umount2(aside.c_str(), MNT_DETACH);
        ::rmdir(aside.c_str());
    }
    ::close(run_fd);
    if (rc < 0) QUIL_EMU_LOG(error, "card-ns", "card {}: namespace: {}", card, strerror(-rc));
    return rc;
}

}  // namespace quil::emu
