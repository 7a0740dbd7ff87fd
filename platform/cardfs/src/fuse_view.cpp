// The FUSE protocol of the card files: lookups, attributes, folders, links, and files whose text
// is made at open and whose writes are applied at once.
#include "fuse_view.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <shared_mutex>
#include <thread>

#include "quil_emu/log.hpp"

namespace quil::emu::cardfs {

namespace {

constexpr const char* tag = "cardfs";
constexpr const char* host_dir = ".host";
constexpr uint32_t max_write = 64 * 1024;
constexpr size_t buffer_size = max_write + 4096;
constexpr size_t max_inodes = 65536;  // forgotten names are dropped past this

enum class kind { dir, file, link, host };

struct inode {
    std::string path;  // relative to the mount point, "" for the root
    kind k = kind::dir;
};

struct open_file {
    std::string path;
    std::string text;  // made at open for reading
};

struct dir_entry {
    std::string name;
    uint32_t type;
};

}  // namespace

struct fuse_view::state {
    std::shared_mutex prov_mtx;  // guards prov: calls share it, detach() takes it alone
    provider prov;
    bool detached = false;  // under prov_mtx
    int fd = -1;
    int machine_fd = -1;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();

    std::mutex mtx;  // guards everything below
    std::map<uint64_t, inode> inodes{{FUSE_ROOT_ID, inode{"", kind::dir}}};
    std::map<std::string, uint64_t> by_path{{"", FUSE_ROOT_ID}};
    uint64_t next_ino = FUSE_ROOT_ID + 1;
    std::map<uint64_t, open_file> files;
    std::map<uint64_t, std::vector<dir_entry>> dirs;
    uint64_t next_fh = 1;

    std::vector<std::string> prov_list() {
        std::shared_lock<std::shared_mutex> lock(prov_mtx);
        return !detached && prov.list ? prov.list() : std::vector<std::string>{};
    }
    int prov_read(const std::string& path, std::string& text) {
        std::shared_lock<std::shared_mutex> lock(prov_mtx);
        return !detached && prov.read ? prov.read(path, text) : -EIO;
    }
    int prov_write(const std::string& path, const std::string& text) {
        std::shared_lock<std::shared_mutex> lock(prov_mtx);
        return !detached && prov.write ? prov.write(path, text) : -EIO;
    }
    bool prov_writable(const std::string& path) {
        std::shared_lock<std::shared_mutex> lock(prov_mtx);
        return !detached && prov.writable && prov.writable(path);
    }

    static std::string join(const std::string& dir, const std::string& name) {
        return dir.empty() ? name : dir + "/" + name;
    }

    // What `path` is: a served file or folder, or (at the root) a machine entry.
    int classify(const std::string& path, kind& k) {
        const std::vector<std::string> served = prov_list();
        for (const auto& s : served) {
            if (s == path) {
                k = kind::file;
                return 0;
            }
            if (s.size() > path.size() && s.compare(0, path.size(), path) == 0 && s[path.size()] == '/') {
                k = kind::dir;
                return 0;
            }
        }
        if (machine_fd >= 0 && path.find('/') == std::string::npos) {
            if (path == host_dir) {
                k = kind::host;
                return 0;
            }
            struct stat st {};
            if (::fstatat(machine_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                k = kind::link;
                return 0;
            }
        }
        return -ENOENT;
    }

    uint64_t ino_of_locked(const std::string& path, kind k) {
        auto it = by_path.find(path);
        if (it != by_path.end()) {
            inodes[it->second].k = k;
            return it->second;
        }
        if (inodes.size() >= max_inodes) {
            // names of the machine's entries come and go (process ids): start over with them
            for (auto i = inodes.begin(); i != inodes.end();) {
                if (i->second.k == kind::link) {
                    by_path.erase(i->second.path);
                    i = inodes.erase(i);
                } else {
                    ++i;
                }
            }
        }
        const uint64_t ino = next_ino++;
        inodes[ino] = inode{path, k};
        by_path[path] = ino;
        return ino;
    }

    void fill_attr(fuse_attr& a, uint64_t ino, const inode& n) {
        std::memset(&a, 0, sizeof a);
        a.ino = ino;
        const uint64_t now = static_cast<uint64_t>(::time(nullptr));
        a.atime = a.mtime = a.ctime = now;
        a.uid = uid;
        a.gid = gid;
        a.blksize = 4096;
        switch (n.k) {
        case kind::dir:
        case kind::host:
            a.mode = S_IFDIR | 0555;
            a.nlink = 2;
            break;
        case kind::file:
            a.mode = S_IFREG | (prov_writable(n.path) ? 0644 : 0444);
            a.nlink = 1;
            a.size = 4096;  // like a proc file: read to the end, not to the size
            break;
        case kind::link:
            a.mode = S_IFLNK | 0777;
            a.nlink = 1;
            a.size = std::strlen(host_dir) + 1 + n.path.size();
            break;
        }
    }

    void reply(uint64_t unique, int error, const void* data = nullptr, size_t size = 0) {
        fuse_out_header h{};
        h.len = static_cast<uint32_t>(sizeof h + (error ? 0 : size));
        h.error = error;
        h.unique = unique;
        iovec iov[2] = {{&h, sizeof h}, {const_cast<void*>(data), error ? 0 : size}};
        if (::writev(fd, iov, (error || size == 0) ? 1 : 2) < 0 && errno != ENOENT)
            QUIL_EMU_LOG(debug, tag, "reply: {}", strerror(errno));
    }

    void handle(const fuse_in_header& in, const char* arg, size_t arg_size);
    void serve();
};

void fuse_view::state::handle(const fuse_in_header& in, const char* arg, size_t arg_size) {
    const uint64_t u = in.unique;
    auto node_of = [this](uint64_t ino, inode& out) {
        std::lock_guard<std::mutex> lock(mtx);
        auto it = inodes.find(ino);
        if (it == inodes.end()) return false;
        out = it->second;
        return true;
    };
    switch (in.opcode) {
    case FUSE_INIT: {
        if (arg_size < sizeof(uint32_t) * 4) return reply(u, -EINVAL);
        fuse_init_in init{};
        std::memcpy(&init, arg, std::min(arg_size, sizeof init));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.flags = init.flags & (FUSE_ATOMIC_O_TRUNC | FUSE_CACHE_SYMLINKS | FUSE_BIG_WRITES);
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = max_write;
        out.time_gran = 1;
        return reply(u, 0, &out, sizeof out);
    }
    case FUSE_LOOKUP: {
        inode parent;
        const std::string name(arg, strnlen(arg, arg_size));
        if (!node_of(in.nodeid, parent) || (parent.k != kind::dir)) return reply(u, -ENOENT);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return reply(u, -ENOENT);
        const std::string path = join(parent.path, name);
        kind k;
        int rc = classify(path, k);
        if (rc < 0) return reply(u, rc);
        fuse_entry_out out{};
        {
            std::lock_guard<std::mutex> lock(mtx);
            out.nodeid = ino_of_locked(path, k);
            fill_attr(out.attr, out.nodeid, inodes[out.nodeid]);
        }
        out.entry_valid = 1;
        out.attr_valid = 1;
        return reply(u, 0, &out, sizeof out);
    }
    case FUSE_GETATTR:
    case FUSE_SETATTR: {  // a truncation of a served file changes nothing
        inode n;
        if (!node_of(in.nodeid, n)) return reply(u, -ENOENT);
        fuse_attr_out out{};
        fill_attr(out.attr, in.nodeid, n);
        out.attr_valid = 1;
        return reply(u, 0, &out, sizeof out);
    }
    case FUSE_READLINK: {
        inode n;
        if (!node_of(in.nodeid, n) || n.k != kind::link) return reply(u, -EINVAL);
        const std::string target = std::string(host_dir) + "/" + n.path;
        return reply(u, 0, target.data(), target.size());
    }
    case FUSE_OPEN: {
        inode n;
        if (!node_of(in.nodeid, n)) return reply(u, -ENOENT);
        if (n.k != kind::file) return reply(u, -EISDIR);
        fuse_open_in oi{};
        std::memcpy(&oi, arg, std::min(arg_size, sizeof oi));
        const int mode = static_cast<int>(oi.flags) & O_ACCMODE;
        open_file f{n.path, {}};
        if (mode != O_RDONLY && !prov_writable(n.path)) return reply(u, -EACCES);
        if (mode != O_WRONLY) {
            int rc = prov_read(n.path, f.text);
            if (rc < 0) return reply(u, rc);
        }
        fuse_open_out out{};
        {
            std::lock_guard<std::mutex> lock(mtx);
            out.fh = next_fh++;
            files[out.fh] = std::move(f);
        }
        out.open_flags = FOPEN_DIRECT_IO;
        return reply(u, 0, &out, sizeof out);
    }
    case FUSE_READ: {
        fuse_read_in ri{};
        std::memcpy(&ri, arg, std::min(arg_size, sizeof ri));
        std::string chunk;
        {
            std::lock_guard<std::mutex> lock(mtx);
            auto it = files.find(ri.fh);
            if (it == files.end()) return reply(u, -EBADF);
            const std::string& t = it->second.text;
            if (ri.offset < t.size()) chunk = t.substr(ri.offset, ri.size);
        }
        return reply(u, 0, chunk.data(), chunk.size());
    }
    case FUSE_WRITE: {
        fuse_write_in wi{};
        if (arg_size < sizeof wi) return reply(u, -EINVAL);
        std::memcpy(&wi, arg, sizeof wi);
        if (wi.size > arg_size - sizeof wi) return reply(u, -EINVAL);
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mtx);
            auto it = files.find(wi.fh);
            if (it == files.end()) return reply(u, -EBADF);
            path = it->second.path;
        }
        int rc = prov_write(path, std::string(arg + sizeof wi, wi.size));
        if (rc < 0) return reply(u, rc);
        fuse_write_out out{};
        out.size = wi.size;
        return reply(u, 0, &out, sizeof out);
    }
    case FUSE_RELEASE: {
        fuse_release_in ri{};
        std::memcpy(&ri, arg, std::min(arg_size, sizeof ri));
        {
            std::lock_guard<std::mutex> lock(mtx);
            files.erase(ri.fh);
        }
        return reply(u, 0);
    }
    case FUSE_OPENDIR: {
        inode n;
        if (!node_of(in.nodeid, n)) return reply(u, -ENOENT);
        if (n.k != kind::dir) return reply(u, -ENOTDIR);
        std::vector<dir_entry> list{{".", DT_DIR}, {"..", DT_DIR}};
        std::set<std::string> seen;
        const std::string prefix = n.path.empty() ? "" : n.path + "/";
        for (const auto& s : prov_list()) {
            if (s.compare(0, prefix.size(), prefix) != 0 || s.size() == prefix.size()) continue;
            const std::string rest = s.substr(prefix.size());
            const size_t slash = rest.find('/');
            const std::string name = rest.substr(0, slash);
            if (seen.insert(name).second) list.push_back({name, slash == std::string::npos ? DT_REG : DT_DIR});
        }
        if (n.path.empty() && machine_fd >= 0) {
            int dfd = ::openat(machine_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DIR* d = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
            if (!d && dfd >= 0) ::close(dfd);
            while (d) {
                dirent* e = ::readdir(d);
                if (!e) break;
                const std::string name = e->d_name;
                if (name == "." || name == ".." || !seen.insert(name).second) continue;
                list.push_back({name, DT_LNK});
            }
            if (d) ::closedir(d);
        }
        fuse_open_out out{};
        {
            std::lock_guard<std::mutex> lock(mtx);
            out.fh = next_fh++;
            dirs[out.fh] = std::move(list);
        }
        return reply(u, 0, &out, sizeof out);
    }
    case FUSE_READDIR: {
        fuse_read_in ri{};
        std::memcpy(&ri, arg, std::min(arg_size, sizeof ri));
        std::vector<char> buf;
        {
            std::lock_guard<std::mutex> lock(mtx);
            auto it = dirs.find(ri.fh);
            if (it == dirs.end()) return reply(u, -EBADF);
            const auto& list = it->second;
            for (size_t i = ri.offset; i < list.size(); ++i) {
                const size_t rec = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + list[i].name.size());
                if (buf.size() + rec > ri.size) break;
                const size_t at = buf.size();
                buf.resize(at + rec, 0);
                fuse_dirent d{};
                d.ino = 0x100000000ull + i;  // informational only
                d.off = i + 1;
                d.namelen = static_cast<uint32_t>(list[i].name.size());
                d.type = list[i].type;
                std::memcpy(buf.data() + at, &d, FUSE_NAME_OFFSET);
                std::memcpy(buf.data() + at + FUSE_NAME_OFFSET, list[i].name.data(), list[i].name.size());
            }
        }
        return reply(u, 0, buf.data(), buf.size());
    }
    case FUSE_RELEASEDIR: {
        fuse_release_in ri{};
        std::memcpy(&ri, arg, std::min(arg_size, sizeof ri));
        {
            std::lock_guard<std::mutex> lock(mtx);
            dirs.erase(ri.fh);
        }
        return reply(u, 0);
    }
    case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.frsize = 4096;
        out.st.namelen = 255;
        return reply(u, 0, &out, sizeof out);
    }
    case FUSE_FLUSH:
    case FUSE_FSYNC:
    case FUSE_FSYNCDIR:
    case FUSE_ACCESS:
        return reply(u, 0);
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
    case FUSE_DESTROY:
        return;  // no answer
    default:
        return reply(u, -ENOSYS);
    }
}

void fuse_view::state::serve() {
    std::vector<char> buf(buffer_size);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
            if (errno != ENODEV && errno != EBADF)
                QUIL_EMU_LOG(warn, tag, "read: {}", strerror(errno));
            return;  // unmounted or closed
        }
        if (static_cast<size_t>(n) < sizeof(fuse_in_header)) continue;
        fuse_in_header in{};
        std::memcpy(&in, buf.data(), sizeof in);
        if (in.len > static_cast<uint32_t>(n)) continue;
        try {
            handle(in, buf.data() + sizeof in, in.len - sizeof in);
        } catch (const std::exception& e) {
            QUIL_EMU_LOG(error, tag, "request {}: {}", in.opcode, e.what());
            reply(in.unique, -EIO);
        }
    }
}

fuse_view::fuse_view(std::string mount_point, provider p, int fuse_fd, int machine_fd)
    : m_mount_point(std::move(mount_point)), m_fuse_fd(fuse_fd), m_state(std::make_shared<state>()) {
    m_state->prov = std::move(p);
    m_state->fd = fuse_fd;
    m_state->machine_fd = machine_fd;
}

// The serving threads hold the state and both descriptors: they end with the connection, that
// is with the process at the latest. The provider is dropped first: what it reaches goes now.
fuse_view::~fuse_view() {
    std::unique_lock<std::shared_mutex> lock(m_state->prov_mtx);
    m_state->detached = true;
    m_state->prov = provider{};
}

void fuse_view::start(int threads) {
    for (int i = 0; i < threads; ++i) std::thread([s = m_state] { s->serve(); }).detach();
}

}  // namespace quil::emu::cardfs
