#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quil_cardfs.hpp"

namespace quil::emu::cardfs {

// One FUSE file system on an open "/dev/fuse" descriptor: the provider's files and folders, and
// with `machine_fd` (a folder of the machine) a link "<name>" -> ".host/<name>" for each of its
// entries that the provider does not serve, plus the empty folder ".host" to mount it on.
class fuse_view {
public:
    fuse_view(std::string mount_point, provider p, int fuse_fd, int machine_fd);
    ~fuse_view();
    fuse_view(const fuse_view&) = delete;
    fuse_view& operator=(const fuse_view&) = delete;

    // Serves requests on `threads` threads until the descriptor is closed or unmounted.
    void start(int threads);
    const std::string& mount_point() const { return m_mount_point; }
    int fuse_fd() const { return m_fuse_fd; }

    struct state;

private:
    std::string m_mount_point;
    int m_fuse_fd;
    std::shared_ptr<state> m_state;
};

}  // namespace quil::emu::cardfs
