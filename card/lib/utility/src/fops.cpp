// The file helpers: three access modes (direct system calls, buffered streams, file mapping),
// each moving its data in chunks; and the synchronous calls on top of them.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "util_log.hpp"
#include "zv_utility_api.h"

namespace zv::util {

namespace {

// Moves a block of memory to or from a file by one of three interchangeable routines. The exported
// calls check their arguments and go through transfer, which picks the routine from a table by
// mode number; each routine cuts the length into chunks with split and reports 0 or io_error. A
// save from a physical address is first mapped into the process and then follows the same path. No
// state is kept between calls.
constexpr int io_error = static_cast<int>(ZV_ERR_UTIL_IO);

const char* direction(bool to_file) { return to_file ? "write" : "read"; }

// The pieces of a transfer: `full` chunks of `chunk` bytes, then `rest` bytes.
struct pieces {
    uint32_t chunk;
    uint32_t full;
    uint32_t rest;
};
// A chunk size of 0 means one piece of the whole length. For 2500000 bytes in chunks of 1048576
// the result is 2 full chunks and a rest of 402848; a length of 0 gives no pieces at all.
pieces split(uint32_t length, uint32_t chunk) {
    if (chunk == 0) return {length, length ? 1u : 0u, 0};
    return {chunk, length / chunk, length % chunk};
}

int direct_read_write(const char* path, char* buf, uint32_t length, uint32_t chunk, bool to_file) {
    // Writing empties an existing file at once, so a later failure leaves it cut short. O_DIRECT
    // can require the buffer address, file offset and byte count to be block aligned, depending on
    // the file system; reading does not use it.
    int fd = to_file ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0644)
                     : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        UTIL_ERR("open %s fail\n", path);
        return io_error;
    }
    pieces p = split(length, chunk);
    uint64_t at = 0;
    auto move = [&](uint32_t n) {
        ssize_t done = to_file ? ::write(fd, buf + at, n) : ::read(fd, buf + at, n);
        // A partial transfer is not continued but counts as failure, so reading fails when the
        // file holds fewer bytes than asked for.
        if (done != static_cast<ssize_t>(n)) {
            UTIL_ERR("%s %s fail, %s\n", direction(to_file), path, done < 0 ? strerror(errno) : "short transfer");
            return false;
        }
        at += n;
        return true;
    };
    bool ok = true;
    for (uint32_t i = 0; ok && i < p.full; ++i) ok = move(p.chunk);
    if (ok && p.rest) ok = move(p.rest);
    ::close(fd);
    return ok ? 0 : io_error;
}

int buffer_read_write(const char* path, char* buf, uint32_t length, uint32_t chunk, bool to_file) {
    FILE* f = std::fopen(path, to_file ? "wb+" : "rb");
    if (!f) {
        UTIL_ERR("fopen %s error\n", path);
        return io_error;
    }
    pieces p = split(length, chunk);
    bool ok = true;
    // A short fread at the end of the file need not set errno; clearing it first keeps an older
    // error out of the message.
    errno = 0;
    if (p.full) {
        // The stream functions return the number of whole chunks moved, so the result is compared
        // with p.full and not with a byte count.
        size_t n = to_file ? std::fwrite(buf, p.chunk, p.full, f) : std::fread(buf, p.chunk, p.full, f);
        ok = n == p.full;
    }
    if (ok && p.rest) {
        char* at = buf + static_cast<uint64_t>(p.full) * p.chunk;
        ok = (to_file ? std::fwrite(at, p.rest, 1, f) : std::fread(at, p.rest, 1, f)) == 1;
    }
    // Data may still sit in the stream's buffer after fwrite; flushing brings out errors such as a
    // full disk while they can still fail the call.
    if (ok && to_file) ok = std::fflush(f) == 0;
    if (!ok) UTIL_ERR("%s %s fail, %s\n", direction(to_file), path, errno ? strerror(errno) : "short transfer");
    // fclose comes first in the condition so that the stream is closed on every path; its result
    // matters only for a write that had succeeded so far.
    if (std::fclose(f) != 0 && ok && to_file) {
        UTIL_ERR("%s %s fail, %s\n", direction(to_file), path, strerror(errno));
        ok = false;
    }
    return ok ? 0 : io_error;
}

int mmap_read_write(const char* path, char* buf, uint32_t length, uint32_t chunk, bool to_file) {
    // Reading neither creates the file nor maps beyond its end.
    int fd = to_file ? ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644) : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        UTIL_ERR("open %s fail\n", path);
        return io_error;
    }
    // The file gets its final size before it is mapped, because touching a mapped page beyond the
    // end of the file raises SIGBUS. This also cuts off the tail of a longer old file.
    if (to_file && ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        UTIL_ERR("ftruncate fail\n");
        ::close(fd);
        return io_error;
    }
    if (!to_file) {
        struct stat st{};
        if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < length) {
            UTIL_ERR("%s %s fail, %s\n", direction(to_file), path, "file shorter than the buffer");
            ::close(fd);
            return io_error;
        }
    }
    pieces p = split(length, chunk);
    auto move = [&](uint64_t offset, uint32_t n) {
        int prot = to_file ? PROT_READ | PROT_WRITE : PROT_READ;
        // mmap needs a page-aligned offset, so the chunk size must be a multiple of the page size
        // whenever there is more than one piece. With 4096-byte pages, 2500 bytes in chunks of
        // 1000 fail at the second piece, at offset 1000.
        void* map = ::mmap(nullptr, n, prot, MAP_SHARED, fd, static_cast<off_t>(offset));
        if (map == MAP_FAILED) {
            UTIL_ERR("mmap %s fail for %s, %s\n", path, direction(to_file), strerror(errno));
            return false;
        }
        if (to_file)
            std::memcpy(map, buf + offset, n);
        else
            std::memcpy(buf + offset, map, n);
        ::munmap(map, n);
        return true;
    };
    bool ok = true;
    for (uint32_t i = 0; ok && i < p.full; ++i) ok = move(static_cast<uint64_t>(i) * p.chunk, p.chunk);
    if (ok && p.rest) ok = move(static_cast<uint64_t>(p.full) * p.chunk, p.rest);
    ::close(fd);
    return ok ? 0 : io_error;
}

using routine = int (*)(const char*, char*, uint32_t, uint32_t, bool);
// The mode number is the index: 0 direct, 1 buffered, 2 mapped. Changing the order changes what
// callers' mode values select.
constexpr routine routines[] = {direct_read_write, buffer_read_write, mmap_read_write};

}  // namespace

// The limit follows the table's size, so a routine added at the end becomes a known mode without a
// change here. The asynchronous writer uses the same check on its configuration.
bool mode_known(unsigned mode) { return mode < sizeof(routines) / sizeof(routines[0]); }

int transfer(unsigned mode, const char* path, void* buffer, uint32_t length, uint32_t chunk, bool to_file) {
    if (!mode_known(mode)) return io_error;
    return routines[mode](path, static_cast<char*>(buffer), length, chunk, to_file);
}

}  // namespace zv::util

using namespace zv::util;

extern "C" {

// pVirAddr wins when both addresses are given; u64PhyAddr is used only when it is null. A size of
// 0 with a virtual address leaves an empty file and returns 0.
ZV_S32 ZV_UTIL_FOPS_SaveFileFromData(const ZV_S8* pPath, ZV_U64 u64PhyAddr, ZV_VOID* pVirAddr, ZV_U32 u32Size,
                                     ZV_U32 u32ChunkSize, ZV_U32 u32Mode) {
    if (!pPath || (!u64PhyAddr && !pVirAddr)) {
        UTIL_ERR("params error\n");
        return static_cast<ZV_S32>(ZV_ERR_UTIL_ILLEGAL_PARAM);
    }
    if (!mode_known(u32Mode)) {
        UTIL_ERR("mode %u not supported\n", u32Mode);
        return static_cast<ZV_S32>(ZV_ERR_UTIL_ILLEGAL_PARAM);
    }
    const char* path = reinterpret_cast<const char*>(pPath);
    int rc;
    if (pVirAddr) {
        rc = transfer(u32Mode, path, pVirAddr, u32Size, u32ChunkSize, true);
    } else {
        void* map = ZV_SYS_MmapCache(u64PhyAddr, u32Size);
        if (!map) {
            UTIL_ERR("remap nPhAddr fail\n");
            return static_cast<ZV_S32>(ZV_ERR_UTIL_IO);
        }
        // Done before the transfer opens the file, so a failure here leaves an existing file
        // untouched.
        if (ZV_SYS_MinvalidateCache(u64PhyAddr, map, u32Size) != 0) {
            ZV_SYS_Munmap(map, u32Size);
            UTIL_ERR("ZV_SYS_MinvalidateCache fail\n");
            return static_cast<ZV_S32>(ZV_ERR_UTIL_IO);
        }
        rc = transfer(u32Mode, path, map, u32Size, u32ChunkSize, true);
        ZV_SYS_Munmap(map, u32Size);
    }
    if (rc != 0) {
        UTIL_ERR("save %s fail\n", path);
        return static_cast<ZV_S32>(ZV_ERR_UTIL_IO);
    }
    return 0;
}

// pBuffer must have room for u32Size bytes. A longer file is read only up to that size, and a
// shorter one is an error, after which the direct and buffered modes may have filled part of the
// buffer.
ZV_S32 ZV_UTIL_FOPS_GetDataFromFile(const ZV_S8* pPath, ZV_VOID* pBuffer, ZV_U32 u32Size, ZV_U32 u32ChunkSize,
                                    ZV_U32 u32Mode) {
    if (!pPath || !pBuffer) {
        UTIL_ERR("params fail\n");
        return static_cast<ZV_S32>(ZV_ERR_UTIL_ILLEGAL_PARAM);
    }
    if (!mode_known(u32Mode)) {
        UTIL_ERR("mode %u not supported\n", u32Mode);
        return static_cast<ZV_S32>(ZV_ERR_UTIL_ILLEGAL_PARAM);
    }
    const char* path = reinterpret_cast<const char*>(pPath);
    if (transfer(u32Mode, path, pBuffer, u32Size, u32ChunkSize, false) != 0) {
        UTIL_ERR("read %s fail\n", path);
        return static_cast<ZV_S32>(ZV_ERR_UTIL_IO);
    }
    return 0;
}

// Each output pointer may be null, but not all three. A path that cannot be examined is not an
// error: the call returns 0 and reports it as absent, with size 0.
ZV_S32 ZV_UTIL_FOPS_GetFileInfo(const ZV_S8* pPath, ZV_S32* ps32Exists, ZV_U32* pu32Size, ZV_S32* ps32IsDir) {
    if (!pPath) {
        UTIL_ERR("path error\n");
        return static_cast<ZV_S32>(ZV_ERR_UTIL_ILLEGAL_PARAM);
    }
    if (!ps32Exists && !pu32Size && !ps32IsDir) {
        UTIL_ERR("params error, nothing to get\n");
        return static_cast<ZV_S32>(ZV_ERR_UTIL_ILLEGAL_PARAM);
    }
    struct stat st{};
    bool found = ::stat(reinterpret_cast<const char*>(pPath), &st) == 0;
    if (ps32Exists) *ps32Exists = found ? 1 : 0;
    // Only the low 32 bits are reported: a file of 4294967306 bytes gives 10.
    if (pu32Size) *pu32Size = found ? static_cast<ZV_U32>(static_cast<uint64_t>(st.st_size) & 0xffffffffu) : 0;
    // Three values: 1 for a directory, 0 for anything else that exists, 2 when stat failed.
    if (ps32IsDir) *ps32IsDir = found ? (S_ISDIR(st.st_mode) ? 1 : 0) : 2;
    return 0;
}

}  // extern "C"
