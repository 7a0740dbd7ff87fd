#include "worker/runtime/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "logger.hpp"
#include "worker/impl/answer.hpp"
#include "quil_package.hpp"
#include "runtime/log.hpp"
#include "worker/runtime/spawn.hpp"
#include "worker/stream/stream.hpp"

namespace quil {
namespace worker {

namespace {

constexpr const char* tag = "log";
constexpr const char* data_dir = "/opt/data/";
constexpr const char* archive_dir = "/tmp/";
constexpr off_t size_limit = 52428800;  // 50 MiB
constexpr int max_names = 1000;         // archives of one second

const struct {
    uint32_t bit;
    const char* folder;
} folders[] = {
    {log_daemon, "quilLog/quil_daemon"},
    {log_worker, "quilLog/quil_worker"},
    {log_syslog, "ZVSyslog/syslog"},
    {log_kernel, "ZVSyslog/kernel"},
};

// Creates the archive file exclusively: "log_YYYYMMDDhhmmss.tar.gz", or with "_N" before the
// suffix when a dump of the same second holds that name. The descriptor, or -1.
int create_archive(std::string& name) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "log_%Y%m%d%H%M%S", &local);
    for (int i = 0; i < max_names; ++i) {
        name = std::string(stamp) + (i ? "_" + std::to_string(i) : std::string()) + ".tar.gz";
        const int fd = ::open((archive_dir + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Runs tar over `list` (folders below data_dir) with the archive on its standard output.
bool run_tar(const std::vector<const char*>& list, int archive_fd, const std::string& shown) {
    std::vector<const char*> argv = {"tar", "-zcf", "-", "-C", data_dir};
    argv.insert(argv.end(), list.begin(), list.end());
    argv.push_back(nullptr);
    QUIL_LOG(spdlog::level::info, tag, "log dump cmd: {}", shown);
    child_process child;
    const int rc = spawn_child("tar", argv.data(), -1, archive_fd, child);
    if (rc != 0) {
        QUIL_LOG(spdlog::level::err, tag, "tar not started: {}", strerror(rc));
        return false;
    }
    int status = 0;
    const int got = read_report(child, status, true);
    const int err = errno;
    if (got != 1)
        end_child(child.guard);
    child.ending = child.ending || got != 1;
    int guard_status = -1;
    release_child(child, &guard_status);
    if (got == -2) {
        QUIL_LOG(spdlog::level::err, tag, "waitpid() fail, {}", strerror(err));
        return false;
    }
    if (got == 0)
        status = guard_status;  // the guard ended first: its own status
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        // a log file written while it was read: the archive is complete all the same
        QUIL_LOG(spdlog::level::warn, tag, "tar: some files changed while they were archived");
        return true;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QUIL_LOG(spdlog::level::err, tag, "tar failed, status {:#x}", status);
        return false;
    }
    return true;
}

bool read_all(int fd, std::string& out, off_t size) {
    try {
        out.assign(static_cast<size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
        QUIL_LOG(spdlog::level::err, tag, "no memory for an archive of {} bytes", size);
        return false;
    }
    off_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, &out[static_cast<size_t>(done)], static_cast<size_t>(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

void log::DUMP(const void* data, const size_t& size) {
    pkg::device::log_response req;
    pkg::device::log_request rsp;
    uint32_t type = 0, flag = 0;
    std::string failure;
    if (!req.decode(data, static_cast<unsigned>(size))) {
        failure = "decode msg failed";
    } else {
        type = req.get_type();
        flag = req.get_flag();
        std::vector<const char*> list;
        std::string shown_list;
        for (const auto& f : folders) {
            struct stat st;
            if ((type & f.bit) && ::lstat((std::string(data_dir) + f.folder).c_str(), &st) == 0) {
                list.push_back(f.folder);
                shown_list += std::string(" ") + f.folder;
            }
        }
        std::string name;
        int fd = -1;
        if (list.empty()) {
            failure = "invalid log type";
        } else if ((fd = create_archive(name)) < 0) {
            QUIL_LOG(spdlog::level::err, tag, "archive not created: {}", strerror(errno));
            failure = "tar command failed";
        } else {
            const std::string path = archive_dir + name;
            const std::string shown = "tar -zcf - -C " + std::string(data_dir) + shown_list + " > " + path;
            if (!run_tar(list, fd, shown)) {
                failure = "tar command failed";
            } else {
                struct stat st;
                std::string content;
                const bool sized = ::fstat(fd, &st) == 0;
                QUIL_LOG(spdlog::level::info, tag, "log dump {} file size: {}", path, sized ? st.st_size : -1);
                if (!sized || st.st_size >= size_limit)
                    failure = "tar.gz log file exceed size";
                else if (!read_all(fd, content, st.st_size))
                    failure = "open log file failed";
                else if (!rsp.set_name(name) || !rsp.set_content(content))
                    failure = "open log file failed";
            }
            ::close(fd);
            ::unlink(path.c_str());
        }
    }
    if (!failure.empty()) {
        QUIL_LOG(spdlog::level::err, tag, "log dump failed type({}), flag({})", type, flag);
        rsp.set_name("failed.txt");
        rsp.set_content(failure);
    }
    answer(m_stream, rsp, data, size, tag);
}

}  // namespace worker
}  // namespace quil
