#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/system.hpp"

namespace quil {
namespace pkg {

// Card log dump: the host names the log kinds, the card answers with an archive's name and bytes.
namespace host {

class log_request : public system_request {
public:
    log_request();
    log_request(log_request&& other) noexcept;
    log_request& operator=(log_request&& other) noexcept;
    ~log_request() override;

    // Bit set of the log kinds: 1 daemon, 2 worker, 16 system log, 32 kernel log.
    void set_type(unsigned type) const;
    void set_flag(unsigned flag) const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

class log_response : public system_response {
public:
    log_response();
    log_response(log_response&& other) noexcept;
    log_response& operator=(log_response&& other) noexcept;
    ~log_response() override;

    bool decode(const void* data, unsigned size) const override;
    const std::string& get_name() const;
    const std::string& get_content() const;
    const void* get_content(size_t& size) const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

}  // namespace host

namespace device {

class log_response : public system_response {
public:
    log_response();
    log_response(log_response&& other) noexcept;
    log_response& operator=(log_response&& other) noexcept;
    ~log_response() override;

    bool decode(const void* data, unsigned size) const override;
    unsigned get_type() const;
    unsigned get_flag() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// The setters refuse (false, logged, nothing stored) a null pointer with a non-zero count.
class log_request : public system_request {
public:
    log_request();
    log_request(log_request&& other) noexcept;
    log_request& operator=(log_request&& other) noexcept;
    ~log_request() override;

    bool set_name(const std::string& name) const;
    bool set_content(const char* data, unsigned size) const;
    bool set_content(const std::string& content) const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

}  // namespace device

}  // namespace pkg
}  // namespace quil
