#include "base.hpp"

base::base(quil::comm::COMM_TYPE type) { m_attrs[quil::comm::ATTR_TYPE] = type; }

bool base::get_attr(const char* name, quil::comm::attr_value& value) {
    if (name == nullptr)
        return false;
    auto it = m_attrs.find(name);
    if (it == m_attrs.end())
        return false;
    value = it->second;
    return true;
}

bool base::set_attr(const char* name, const quil::comm::attr_value& value) {
    if (name == nullptr)
        return false;
    m_attrs[name] = value;
    return true;
}

uint32_t base::get_unsigned_attr(const char* name, uint32_t fallback) {
    quil::comm::attr_value v;
    if (get_attr(name, v) && v.index() == 1)
        return std::get<1>(v);
    return fallback;
}
