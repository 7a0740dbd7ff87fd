// Whole files: a read-only mapping, and reading and writing a number of bytes.
#pragma once

#include <cstdint>
#include <string>

namespace utilities {

// A read-only shared mapping of a whole file; get() is null when opening or mapping failed.
class file_mapper {
public:
    explicit file_mapper(const std::string& path);
    ~file_mapper();
    file_mapper(const file_mapper&) = delete;
    file_mapper& operator=(const file_mapper&) = delete;
    void* get() const { return buffer_; }
    uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    void* buffer_ = nullptr;
    uint64_t size_ = 0;
};

// Reads exactly `size` bytes of `file` into `data`; false when it cannot be opened or is shorter.
bool read(const std::string& file, void* data, const uintmax_t& size);
// Writes `size` bytes to `file`, truncating it; false when it cannot be opened or written.
bool write(const std::string& file, const void* data, const uintmax_t& size);

}  // namespace utilities
