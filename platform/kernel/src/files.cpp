// Kernel file calls on card files: card paths land in the card's file tree.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "state.hpp"

namespace {

// The handle that filp_open gives out as a void pointer. filp_close closes the descriptor and
// deletes the handle, so the caller must not use it afterwards.
struct kfile {
    int fd = -1;
};

// With the root "/srv/card", "/etc/x" becomes "/srv/card/etc/x" and the relative "x" becomes
// "/srv/card/tmp/x". Without a kernel or a root the path is used as it stands.
std::string card_path(const char* path) {
    quil::kern::kernel::impl* k = quil::kern::the_kernel();
    std::string root = k ? k->opts.card_root : std::string();
    std::string p = path;
    if (root.empty()) return p;
    if (p[0] == '/') return root + p;
    return root + "/tmp/" + p;
}

}  // namespace

extern "C" {

void* ZV_OSAL_FS_filp_open(const char* path, int flags, int mode) {
    if (!path || !*path) return nullptr;
    std::string p = card_path(path);
    if (p.find("/../") != std::string::npos) return nullptr;
    int fd = ::open(p.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode ? mode : 0600));
    if (fd < 0) {
        quil::kern::klog(7, "filp_open " + p + ": " + std::to_string(errno));
        return nullptr;
    }
    auto* f = new kfile();
    f->fd = fd;
    return f;
}

int ZV_OSAL_FS_filp_close(void* file) {
    if (!file) return -EINVAL;
    auto* f = static_cast<kfile*>(file);
    // The handle is deleted even when close fails, so a failed close must not be retried.
    int rc = ::close(f->fd) == 0 ? 0 : -errno;
    delete f;
    return rc;
}

long ZV_OSAL_FS_filp_read(void* file, void* buf, unsigned long len, long long* pos) {
    if (!file || !buf) return -EINVAL;
    auto* f = static_cast<kfile*>(file);
    // With `pos` the descriptor's own offset is neither used nor moved; a null `pos` reads on from
    // that offset.
    ssize_t n = pos ? ::pread(f->fd, buf, len, static_cast<off_t>(*pos)) : ::read(f->fd, buf, len);
    if (n < 0) return -errno;
    if (pos) *pos += n;
    return n;
}

long ZV_OSAL_FS_filp_write(void* file, const void* buf, unsigned long len, long long* pos) {
    if (!file || !buf) return -EINVAL;
    auto* f = static_cast<kfile*>(file);
    size_t done = 0;
    while (done < len) {
        const char* at = static_cast<const char*>(buf) + done;
        ssize_t n = pos ? ::pwrite(f->fd, at, len - done, static_cast<off_t>(*pos + static_cast<long long>(done)))
                        : ::write(f->fd, at, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error after partial progress reports the progress: if 4096 of 10000 bytes went
            // out before it, the call returns 4096 and moves `*pos` by as much.
            if (done == 0) return -errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (pos) *pos += static_cast<long long>(done);
    return static_cast<long>(done);
}

}  // extern "C"
