#pragma once

#include <string>
#include <unordered_map>

#include "quil_comm.hpp"

// Common part of both transports: the attribute map. The map has no lock: attributes are set
// while one thread owns the new instance, before open; afterwards threads only read them.
class base : public quil::comm::icomm {
public:
    explicit base(quil::comm::COMM_TYPE type);
    ~base() override = default;

    bool get_attr(const char* name, quil::comm::attr_value& value) override;
    bool set_attr(const char* name, const quil::comm::attr_value& value) override;

protected:
    // The unsigned value of `name`, or `fallback` when absent or of another alternative.
    uint32_t get_unsigned_attr(const char* name, uint32_t fallback);

private:
    std::unordered_map<std::string, quil::comm::attr_value> m_attrs;
};
