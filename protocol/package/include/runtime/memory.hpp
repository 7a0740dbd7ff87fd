#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocol/runtime/memory/request.pb.h"
#include "protocol/runtime/memory/response.pb.h"
#include "runtime/runtime.hpp"

namespace quil {
namespace pkg {


namespace runtime {
namespace memory {

// Memory operations; numbers as on the wire. UNKNOWN is only ever returned.
enum class API : int32_t {
    ALLOC = 0,
    FREE = 1,
    FLUSH = 2,
    INVALIDATE = 3,
    SET = 4,
    WRITE = 5,
    READ = 6,
    SYNC = 7,
    CMP = 8,
    UNKNOWN = 127,
};

enum class CHACHE_TYPE : int32_t {
    NON_CACHED = 0,
    CACHED = 1,
};

}  // namespace memory
}  // namespace runtime


// Reads a received memory-copy frame into `out`: exactly 53 bytes, type raw_memcpy_type and a
// kind from 0 to 3. False (logged, `out` untouched) otherwise.
bool read_memcpy_frame(const void* data, size_t size, memcpy_frame& out);

namespace host {

// Builds a memory request. WRITE and READ encoded under a head of type raw_memcpy_type give the
// raw memory-copy frame instead of a package; every other call gives an ordinary package.
class memory_request : public runtime_request {
public:
    memory_request();
    memory_request(memory_request&& other) noexcept;
    memory_request& operator=(memory_request&& other) noexcept;
    ~memory_request() override;

    void alloc(unsigned size, unsigned policy, bool cached) const;
    void free(const void* addr) const;
    void flush(const void* addr, unsigned size) const;
    void invalidate(const void* addr, unsigned size) const;
    void set(const void* addr, unsigned char value, unsigned size) const;
    void write(const void* src, const void* dst, unsigned size, memcpy_kind kind) const;
    void read(const void* src, const void* dst, unsigned size, memcpy_kind kind) const;
    void sync(const void* src, const void* dst, unsigned size) const;
    void cmp(const void* lhs, const void* rhs, unsigned size) const;
    runtime::memory::API get_api() const;

    // The frame (valid until the next encode or destruction), or null with size 0. The raw
    // frame is refused for an api other than WRITE and READ, and for a kind that does not
    // belong to the api (WRITE: 1 or 3, READ: 0 or 2).
    const uint8_t* encode(const head& frame_head, unsigned& size) const override;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// Reads the card's reply.
class memory_response : public runtime_response {
public:
    memory_response();
    memory_response(memory_response&& other) noexcept;
    memory_response& operator=(memory_response&& other) noexcept;
    ~memory_response() override;

    bool decode(const void* data, unsigned size) const override;
    // The api of the last decode; UNKNOWN before one and after a failed one.
    runtime::memory::API get_api() const;
    int get_status() const;
    void* get_addr() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

}  // namespace host

namespace device {

// Reads the host's memory request.
class memory_response : public runtime_response {
public:
    memory_response();
    memory_response(memory_response&& other) noexcept;
    memory_response& operator=(memory_response&& other) noexcept;
    ~memory_response() override;

    bool decode(const void* data, unsigned size) const override;
    // The api of the last decode; UNKNOWN before one and after a failed one.
    runtime::memory::API get_api() const;
    void* get_addr() const;
    void* get_from() const;
    unsigned get_size() const;
    unsigned get_value() const;
    unsigned get_policy() const;
    unsigned get_index() const;
    runtime::memory::CHACHE_TYPE get_cache_type() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// Builds the card's reply; encoded with the head of the request it answers.
class memory_request : public runtime_request {
public:
    memory_request();
    memory_request(memory_request&& other) noexcept;
    memory_request& operator=(memory_request&& other) noexcept;
    ~memory_request() override;

    void set_api(runtime::memory::API api) const;
    void set_status(int status) const;
    void set_addr(const void* addr) const;  // present on the wire even when null

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

}  // namespace device

}  // namespace pkg
}  // namespace quil
