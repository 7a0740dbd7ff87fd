#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/system.hpp"

namespace quil {
namespace pkg {

// Latency loopback: the host sends bytes, the card echoes them. The byte setters refuse (false,
// logged, nothing stored) a null pointer with a non-zero count.
namespace host {

class latency_request : public system_request {
public:
    latency_request();
    latency_request(latency_request&& other) noexcept;
    latency_request& operator=(latency_request&& other) noexcept;
    ~latency_request() override;

    bool set_latency_data(const void* data, size_t size) const;
    bool set_latency_data(const std::string& data) const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

class latency_response : public system_response {
public:
    latency_response();
    latency_response(latency_response&& other) noexcept;
    latency_response& operator=(latency_response&& other) noexcept;
    ~latency_response() override;

    bool decode(const void* data, unsigned size) const override;
    const void* get_latency_data(size_t& size) const;
    const std::string& get_latency_data() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

}  // namespace host

namespace device {

class latency_response : public system_response {
public:
    latency_response();
    latency_response(latency_response&& other) noexcept;
    latency_response& operator=(latency_response&& other) noexcept;
    ~latency_response() override;

    bool decode(const void* data, unsigned size) const override;
    const void* get_latency_data(size_t& size) const;
    const std::string& get_latency_data() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

class latency_request : public system_request {
public:
    latency_request();
    latency_request(latency_request&& other) noexcept;
    latency_request& operator=(latency_request&& other) noexcept;
    ~latency_request() override;

    bool set_latency_data(const void* data, unsigned size) const;
    bool set_latency_data(const std::string& data) const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

}  // namespace device

}  // namespace pkg
}  // namespace quil
