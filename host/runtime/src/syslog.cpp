// Card log dump and latency loopback.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "exchange.hpp"
#include "runtime/latency.hpp"
#include "runtime/log.hpp"

namespace quil::rt {
namespace {

constexpr const char* TAG_LOG = "log";
constexpr const char* TAG_LATENCY = "latency";
constexpr uint32_t LOG_TYPE = 0x00020000u;
constexpr uint32_t LATENCY_TYPE = 0x00010000u;

// The card names the archive; only a plain file name is taken from it ("" when none remains).
std::string plain_file_name(const std::string& name) {
    // Cuts at the first NUL, then keeps what follows the last slash: "a/b/x.log" gives "x.log",
    // while "a/" and "a/.." both give "".
    std::string base = name.substr(0, name.find('\0'));
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    if (base == "." || base == "..")
        return std::string();
    return base;
}

// Asks the card for its log and writes the answer to one file in `dir`. The directory is made
// before the request, so an unusable one fails without troubling the card, and no file is opened
// until the exchange has succeeded.
quilError dump(quilrtLogKind type, uint32_t flag, const char* dir) {
    if (dir == nullptr) {
        RT_LOG_E(TAG_LOG, "nil dir");
        return QUIL_ERR_SYSLOG_DUMP;
    }
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        // Creates missing parents too. An error from the exists call above also leads here, and
        // this call then decides the outcome.
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            RT_LOG_E(TAG_LOG, "create {} failed, {}", dir, ec.message());
            return QUIL_ERR_SYSLOG_DUMP;
        }
    }
    quilrtStream stream = nullptr;
    quilrtEnvironment env{};
    quilError rc = get_runtime_environment(&stream, &env);
    if (rc != 0)
        return rc;
    quil::pkg::host::log_request request;
    quil::pkg::host::log_response response;
    request.set_type(type);
    request.set_flag(flag);
    request.set_env(fresh_environment());
    // Static, so the table is built on the first call and shared by later ones; its lambdas
    // capture nothing and hold no state of a single request.
    static const exchange_failures failures{QUIL_ERR_SYSLOG_DUMP, QUIL_ERR_SYSLOG_DUMP,
                                            [](const void*) { RT_LOG_E(TAG_LOG, "encode log fail"); },
                                            [](const void*) { RT_LOG_E(TAG_LOG, "decode log fail"); }};
    rc = exchange(request, response, stream, env, LOG_TYPE, -1, 0, failures, [] { return quilError{0}; });
    if (rc != 0)
        return rc;
    const std::string name = plain_file_name(response.get_name());
    std::string path = dir;
    if (path.empty() || path.back() != '/')
        path += '/';
    // For dir "logs", device 2 and name "x.log" the path is "logs/dev2_x.log"; the device number
    // keeps dumps of several cards in one directory apart.
    path += "dev" + std::to_string(env.device) + "_" + name;
    if (name.empty()) {
        RT_LOG_E(TAG_LOG, "log dump failed: {}, type: {}, flag: {}", path, type, flag);
        return QUIL_ERR_SYSLOG_DUMP;
    }
    // Replaces an earlier dump of the same name.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        RT_LOG_E(TAG_LOG, "log dump failed: {}, type: {}, flag: {}", path, type, flag);
        return QUIL_ERR_SYSLOG_DUMP;
    }
    const std::string& content = response.get_content();
    // Empty content counts as written, 0 of 0 bytes, and leaves an empty file.
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here first.
    // The close is done before either result is tested, so the file is closed after a short write
    // as well.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        // a short write is not reported as a dump
        RT_LOG_E(TAG_LOG, "log dump failed: {}, type: {}, flag: {}", path, type, flag);
        std::remove(path.c_str());
        return QUIL_ERR_SYSLOG_DUMP;
    }
    // Compares the card's name, not the path, which carries the device prefix.
    if (name == "failed.txt") {
        // the card built no archive: the file holds its text, and the call still answers 0
        RT_LOG_E(TAG_LOG, "log dump failed on the card, its text in {}", path);
        return 0;
    }
    RT_LOG_C(TAG_LOG, "log dump finished: {}", path);
    return 0;
}

// Sends the bytes to the card and compares what returns. Null data is accepted with size 0, which
// makes an empty round trip.
quilError loopback(const void* data, uint32_t size, bool check) {
    if (data == nullptr && size != 0) {
        RT_LOG_E(TAG_LATENCY, "nil data");
        return QUIL_ERR_SYSCTRL_NULL_POINTER;
    }
    quil::pkg::host::latency_request request;
    quil::pkg::host::latency_response response;
    request.set_latency_data(data, size);
    quilrtContext context = nullptr;
    quilrtStream stream = nullptr;
    quilrtEnvironment env{};
    quilError rc = quilrtGetCurrentContext(&context);
    // Each step needs the handle from the one before, so the first error skips the rest and is
    // returned.
    if (rc == 0)
        rc = quilrtGetDefaultStream(context, &stream);
    if (rc == 0)
        rc = quilrtGetEnviromentByStream(stream, &env);
    if (rc != 0)
        return rc;
    request.set_env(cached_environment());
    static const exchange_failures failures{
        QUIL_ERR_SYSCTRL_ENCODE, QUIL_ERR_SYSCTRL_DECODE,
        [](const void*) { RT_LOG_E(TAG_LATENCY, "encode latency package fail"); },
        [](const void*) { RT_LOG_E(TAG_LATENCY, "decode latency package fail"); }};
    rc = exchange(request, response, stream, env, LATENCY_TYPE, -1, 1, failures, [] { return quilError{0}; });
    if (rc != 0)
        return rc;
    size_t length = 0;
    const void* back = response.get_latency_data(length);
    // Checked whatever `check` says, and before the memcmp, which would otherwise read past a
    // shorter reply: 64 bytes sent and 60 returned ends here.
    if (length != size) {
        RT_LOG_E(TAG_LATENCY, "sent {} bytes, but loopback recv {} bytes", size, length);
        return QUIL_ERR_SYSCTRL_CHECK;
    }
    // Size 0 skips the memcmp, since `data` may then be null and memcmp requires valid pointers
    // even for no bytes.
    if (check && size != 0 && std::memcmp(back, data, size) != 0) {
        RT_LOG_E(TAG_LATENCY, "loopback check data fail");
        return QUIL_ERR_SYSCTRL_CHECK;
    }
    return 0;
}

}  // namespace
}  // namespace quil::rt

quilError quilrtLog(quilrtLogKind type, u32 flag, const char* dir) {
    // Both exception results are the same code, so a caller can't tell an allocation failure from
    // another dump error; the log line does.
    return quil::rt::guarded(__func__, QUIL_ERR_SYSLOG_DUMP, QUIL_ERR_SYSLOG_DUMP,
                             [&] { return quil::rt::dump(type, flag, dir); });
}

quilError quilrtLatencyLoopback(const void* data, u32 size, bool check) {
    // An exception gives EXECUTE_FAIL, which keeps it apart from the CHECK code of a reply that
    // differs.
    return quil::rt::guarded(__func__, QUIL_ERR_SYSCTRL_EXECUTE_FAIL, QUIL_ERR_SYSCTRL_EXECUTE_FAIL,
                             [&] { return quil::rt::loopback(data, size, check); });
}
