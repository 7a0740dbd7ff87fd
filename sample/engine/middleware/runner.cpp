/*
 * Holds the host-side helpers that runners share: reading stimulus names and tensor files, writing
 * results and comparing bytes. They keep no state, and failures are logged or returned rather than
 * thrown by the file checks.
 */
#include "runner.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "elapser.hpp"
#include "utilities/file.hpp"
#include "utilities/log.hpp"

namespace middleware {

namespace {
const utilities::log glog;

// The error_code overload makes a missing or unreadable path return false instead of throwing.
bool regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}
}  // namespace

void runner::sleep_for(uint32_t ms) const { quil::elapser::msleep(ms); }

std::vector<std::string> runner::read(const std::string& list_file) {
    std::vector<std::string> names;
    if (!regular_file(list_file)) {
        glog.print(utilities::log::type::error, "Stimulus list file{%s} is not exist.\n", list_file.c_str());
        return names;
    }
    std::ifstream in(list_file);
    if (!in.is_open()) {
        glog.print(utilities::log::type::error, "Read stimulus list file{%s} failed.\n", list_file.c_str());
        return names;
    }
    // Lines are kept as they are, blank ones included. "s0\ns1\n" gives two names, since the final
    // newline starts no further line.
    for (std::string line; std::getline(in, line, '\n');) names.push_back(line);
    return names;
}

bool runner::read(const std::string& binary_file, void* address, const uintmax_t& size) {
    if (!regular_file(binary_file)) {
        glog.print(utilities::log::type::error, "Stimulus file{%s} is not exist.\n", binary_file.c_str());
        return false;
    }
    std::error_code ec;
    const uintmax_t file_size = std::filesystem::file_size(binary_file, ec);
    if (ec) {
        glog.print(utilities::log::type::error, "Get stimulus file size failed.\n");
        return false;
    }
    // Checked before reading, so a file of the wrong length leaves the target memory untouched:
    // 150527 bytes for a tensor of 150528 is refused.
    if (file_size != size) {
        glog.print(utilities::log::type::error,
                   "Size of stimulus file{%s} is not equal the specified{file: %d vs tensor: %d}.\n",
                   binary_file.c_str(), static_cast<int>(file_size), static_cast<int>(size));
        return false;
    }
    return utilities::read(binary_file, address, size);
}

bool runner::write(const std::string& file, const void* data, const uintmax_t& size) {
    return utilities::write(file, data, size);
}

// Stops at the first difference and logs its offset, then the byte of src, then that of dst. A
// size of 0 compares as equal.
bool runner::verify(const void* dst, const void* src, const uintmax_t& size) {
    const auto* d = static_cast<const unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (uintmax_t i = 0; i < size; ++i) {
        if (d[i] != s[i]) {
            glog.print(utilities::log::type::error, "Verify stimulus failed{offset: 0x%x; 0x%02X vs. 0x%02X}.\n",
                       static_cast<unsigned>(i), s[i], d[i]);
            return false;
        }
    }
    return true;
}

}  // namespace middleware
