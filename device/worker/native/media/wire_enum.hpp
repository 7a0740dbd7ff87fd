#pragma once

// Enumerations from the host, checked as integers. An element or record field of enumeration
// type arrives as raw bytes; loading a value outside the enumeration's values as the enum type is
// undefined, so every such value is read through its underlying integer and compared with the
// values a caller may send before anything reads it as the enum.
//
// `wire_range<E>` gives those values (inclusive); `wire_record<T>` lists the enumeration fields of
// a record, nested records, arrays and union members (the member the record's own selector picks)
// included. `wire_enum_types.hpp` holds both tables.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quil {
namespace worker {
namespace media {

// The values a host may send for enumeration E: [lo, hi]. Every enumeration read from the host
// has one; a missing one fails to compile where it is needed.
template <class E>
struct wire_range;

// The enumeration fields of record T; a record without a list has none.
template <class T>
struct wire_record {
    static constexpr bool listed = false;
    template <class V>
    static bool visit(V&) {
        return true;
    }
};

// The first value found out of range: the field's name (the element's type for a plain value)
// and its integer image.
struct wire_fault {
    const char* field = nullptr;
    int64_t value = 0;
};

// Walks the fields of one record image at `base`.
class wire_check {
public:
    explicit wire_check(const unsigned char* base) : m_base(base) {}

    // Field `name` of type F at byte `off`: an enumeration is range-checked as its integer image,
    // an array element by element, a listed record field by field; other fields pass.
    template <class F>
    bool field(const char* name, size_t off) {
        if constexpr (std::is_array_v<F>) {
            using element = std::remove_extent_t<F>;
            return elements<element>(name, off, std::extent_v<F>);
        } else if constexpr (std::is_enum_v<F>) {
            const int64_t v = image<F>(off);
            if (v < wire_range<F>::lo || v > wire_range<F>::hi) {
                m_fault = {name, v};
                return false;
            }
            return true;
        } else if constexpr (wire_record<F>::listed) {
            wire_check sub(m_base + off);
            if (wire_record<F>::visit(sub))
                return true;
            m_fault = sub.m_fault;
            return false;
        } else {
            return true;  // a plain integer: the card library judges its value
        }
    }

    // The first `count` elements of an array field whose element type is F.
    template <class F>
    bool elements(const char* name, size_t off, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (!field<F>(name, off + i * sizeof(F)))
                return false;
        return true;
    }

    // The integer image of the field of type F at byte `off` (a selector or a count), never read
    // as F itself.
    template <class F>
    int64_t image(size_t off) const {
        if constexpr (std::is_enum_v<F>) {
            std::underlying_type_t<F> u;
            std::memcpy(&u, m_base + off, sizeof u);
            return static_cast<int64_t>(u);
        } else {
            static_assert(std::is_integral_v<F>, "a selector or count is an integer or an enumeration");
            F u;
            std::memcpy(&u, m_base + off, sizeof u);
            return static_cast<int64_t>(u);
        }
    }

    const wire_fault& fault() const { return m_fault; }

private:
    const unsigned char* m_base;
    wire_fault m_fault;
};

// Whether a value of type T can carry an enumeration.
template <class T>
constexpr bool carries_enum_v = std::is_enum_v<T> || wire_record<T>::listed;

// True when every enumeration in `v` (an enumeration itself or a listed record) is in range; the
// first fault otherwise. Other types pass.
template <class T>
bool wire_ok(const T& v, wire_fault* fault, const char* name = "value") {
    if constexpr (carries_enum_v<T>) {
        wire_check c(reinterpret_cast<const unsigned char*>(&v));
        if (c.template field<T>(name, 0))
            return true;
        if (fault)
            *fault = c.fault();
        return false;
    } else {
        (void)v;
        (void)fault;
        (void)name;
        return true;
    }
}

// Records of one array blob: the first `n` records of type T at `data`, each checked.
template <class T>
bool wire_ok_array(const T* items, size_t n, wire_fault* fault) {
    for (size_t i = 0; i < n; ++i)
        if (!wire_ok(items[i], fault))
            return false;
    return true;
}

// Lists the fields of record T: QUIL_WIRE_RECORD(T) { return QUIL_WIRE_FIELD(a) && ...; }
// Inside the body `v` is the wire_check and `rec` the record type.
#define QUIL_WIRE_RECORD(T)                \
    template <>                            \
    struct wire_record<T> {                \
        static constexpr bool listed = true; \
        using rec = T;                     \
        template <class V>                 \
        static bool visit(V& v);           \
    };                                     \
    template <class V>                     \
    bool wire_record<T>::visit(V& v)
#define QUIL_WIRE_FIELD(m) v.template field<decltype(rec::m)>(#m, offsetof(rec, m))
// The integer image of field m (a selector read before the member it selects).
#define QUIL_WIRE_IMAGE(m) v.template image<decltype(rec::m)>(offsetof(rec, m))
#define QUIL_WIRE_RANGE(E, LO, HI)                 \
    template <>                                    \
    struct wire_range<E> {                         \
        static constexpr int64_t lo = (LO);        \
        static constexpr int64_t hi = (HI);        \
    };

}  // namespace media
}  // namespace worker
}  // namespace quil
