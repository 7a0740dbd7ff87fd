/*
 * Maps whole files read-only and reads or writes byte blocks, reporting failure by a null mapping
 * or false rather than by an exception.
 */
#include "file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "scalar_guard.hpp"

namespace utilities {

file_mapper::file_mapper(const std::string& path) {
    scalar_guard<int> fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC), [](int& f) {
        if (f >= 0) ::close(f);
    });
    // Early returns leave the members at their defaults while the guard closes an open descriptor.
    if (fd.get() < 0) return;
    struct stat st {};
    // Empty files stop here, since mmap refuses a length of zero.
    if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return;
    void* mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (mapped == MAP_FAILED) return;
    fd_ = fd.get();
    // Hands the descriptor to the object; otherwise the guard would close it as well.
    fd.get() = -1;
    buffer_ = mapped;
    size_ = static_cast<uint64_t>(st.st_size);
}

file_mapper::~file_mapper() {
    if (buffer_ != nullptr) ::munmap(buffer_, static_cast<size_t>(size_));
    if (fd_ >= 0) ::close(fd_);
}

bool read(const std::string& file, void* data, const uintmax_t& size) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) return false;
    in.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    return static_cast<uintmax_t>(in.gcount()) == size;
}

bool write(const std::string& file, const void* data, const uintmax_t& size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing first flushes buffered bytes, so a late write error still shows in the result.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace utilities
