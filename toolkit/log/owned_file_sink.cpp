/*
 * Writes formatted log lines to a size-limited file reached through one checked folder descriptor.
 * The factory splits the path, makes and checks the folder, and hands out a sink only once the
 * file has opened too. Each line is then measured against the limit, may trigger a rotation, and
 * goes straight to the descriptor. The base sink holds its mutex while a line is written, so the
 * size and the file descriptor need no lock of their own.
 */
#include "owned_file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include <spdlog/details/file_helper.h>
#include <spdlog/fmt/fmt.h>

namespace quil {

namespace {

std::string errno_text(int err) { return fmt::format("errno {} {}", err, std::strerror(err)); }

// Creates the missing folders of `dir`, each 0700. False, with the reason, when one cannot be made.
bool make_folders(const std::string& dir, std::string& reason) {
    // For /a/b this tries /a, then /a/b, where find returns npos and the loop ends after that
    // part. Searching from 1 skips the leading slash, so the root is not taken for an empty name.
    for (std::size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
        const std::string part = dir.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            const int err = errno;
            // mkdir can fail with another error on a folder that already exists, for example on a
            // read-only mount, so the part is refused only if stat shows no folder there.
            struct stat st {};
            if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                reason = fmt::format("cannot create folder {}: {}", part, errno_text(err));
                return false;
            }
        }
        if (pos == std::string::npos)
            return true;
    }
}

// Opens `dir` (no symbolic link) and checks that it is a folder of this user that no one else can
// write, or a sticky folder of this user or of root. The descriptor, or -1 with the reason.
int open_folder(const std::string& dir, std::string& reason) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            reason = fmt::format("folder {} is a symbolic link", dir);
        else
            reason = fmt::format("cannot open folder {}: {}", dir, errno_text(err));
        return -1;
    }
    // The checks read the opened descriptor, not the path, so they describe the very folder that
    // is kept. Order matters: a sticky folder of root is accepted before the owner test would
    // refuse it, while a sticky folder of a third user falls through to that test.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        reason = fmt::format("cannot read folder {}: {}", dir, errno_text(errno));
    else if ((st.st_mode & S_ISVTX) != 0 && (st.st_uid == 0 || st.st_uid == ::geteuid()))
        return fd;  // a shared folder such as /tmp: only a file's owner may rename or remove it
    else if (st.st_uid != ::geteuid())
        reason = fmt::format("folder {} belongs to user {}", dir, st.st_uid);
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        reason = fmt::format("folder {} is writable by other users (mode {:o})", dir, st.st_mode & 07777);
    else
        return fd;
    ::close(fd);
    return -1;
}

}  // namespace

std::shared_ptr<owned_file_sink> owned_file_sink::create(const std::string& path, std::size_t max_size,
                                                         std::size_t max_files, std::string& reason) {
    const std::size_t slash = path.rfind('/');
    // "/tmp/quil/q.txt" splits into "/tmp/quil" and "q.txt", "/q.txt" into "/" and "q.txt", and a
    // bare "q.txt" gets the folder ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        reason = fmt::format("log path {} names no file", path);
        return nullptr;
    }
    if (!make_folders(dir, reason))
        return nullptr;
    const int dir_fd = open_folder(dir, reason);
    if (dir_fd < 0)
        return nullptr;
    // The sink owns dir_fd from here on, so its destructor closes the folder when the open below
    // fails.
    std::shared_ptr<owned_file_sink> sink(new owned_file_sink(dir_fd, name, max_size, max_files));
    if (!sink->open_file(false, reason)) {
        reason = fmt::format("log file {}: {}", path, reason);
        return nullptr;
    }
    return sink;
}

owned_file_sink::owned_file_sink(int dir_fd, std::string name, std::size_t max_size, std::size_t max_files)
    : m_dir_fd(dir_fd), m_name(std::move(name)), m_max_size(max_size), m_max_files(max_files) {}

owned_file_sink::~owned_file_sink() {
    if (m_fd >= 0)
        ::close(m_fd);
    ::close(m_dir_fd);
}

// Returns with m_fd at an accepted file or at -1; sink_it_ relies on the -1 to know that it must
// try again.
bool owned_file_sink::open_file(bool truncate, std::string& reason) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::openat(m_dir_fd, m_name.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (truncate ? O_TRUNC : 0), 0600);
    if (m_fd < 0) {
        reason = errno == ELOOP ? std::string("the file is a symbolic link") : errno_text(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        reason = errno_text(errno);
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (st.st_uid != ::geteuid())
        reason = fmt::format("the file belongs to user {}", st.st_uid);
    else {
        // Bytes left by an earlier run count towards the limit, because the file is appended to.
        m_size = static_cast<std::size_t>(st.st_size);
        return true;
    }
    ::close(m_fd);
    m_fd = -1;
    return false;
}

std::string owned_file_sink::rotated_name(std::size_t index) const {
    if (index == 0)
        return m_name;
    std::string base, ext;
    // "q.txt" with index 2 becomes "q.2.txt"; a name without an extension just gets the number at
    // its end.
    std::tie(base, ext) = spdlog::details::file_helper::split_by_extension(m_name);
    return fmt::format("{}.{}{}", base, index, ext);
}

void owned_file_sink::rotate() {
    // Works from the oldest down so that no file is overwritten before it has moved. With two kept
    // files, q.1.txt becomes q.2.txt, then q.txt becomes q.1.txt. With none kept the loop does
    // nothing and the truncating open below empties the current file.
    for (std::size_t i = m_max_files; i > 0; --i) {
        const std::string src = rotated_name(i - 1), target = rotated_name(i);
        struct stat st {};
        if (::fstatat(m_dir_fd, src.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        (void)::unlinkat(m_dir_fd, target.c_str(), 0);
        (void)::renameat(m_dir_fd, src.c_str(), m_dir_fd, target.c_str());
    }
    std::string reason;
    (void)open_file(true, reason);
    m_size = 0;
}

void owned_file_sink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With a limit of 2048, a 60-byte line rotates a file of 2000 bytes first. An empty file is
    // not rotated, so a line longer than the limit still gets written, alone in its file.
    if (m_max_size > 0 && m_size > 0 && m_size + line.size() > m_max_size)
        rotate();
    std::string reason;
    if (m_fd < 0 && !open_file(false, reason))
        return;  // the file cannot be opened again (refused or gone): the line is lost
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // a full disk: the line is lost, logging goes on
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    m_size += line.size();
}

}  // namespace quil
