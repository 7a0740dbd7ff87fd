// The worker's enumeration check on arbitrary record images, and what the worker does with the
// admitted records of a vision operator. A first byte below 0x80 picks an element type and the
// rest is its image (zero-padded): an admitted image has its enumerations loaded as their enum
// types, which the sanitizer checks. A first byte of 0x80 or above makes an operator call: the
// next byte its id (the operators 3 to 24), the next its records (bits 0-1: one to four images,
// bit 4: a memory record, bit 5: an integral's control, bits 6-7: up to three data records), then
// their images in that order; each is checked as the worker checks an element, and admitted ones
// go through the operator's range check as the worker runs it (every range admitted).
#include <cstdint>
#include <cstring>
#include <vector>

#include "worker/native/media/fuzz/wire_enum_probe.hpp"
#include "worker/native/media/ive_records.hpp"

namespace media = quil::worker::media;
namespace probe = media::probe;

namespace {

// Zero-padded bytes of the input from `at` on.
class input {
public:
    input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <class T>
    T take() {
        T v;
        std::memset(&v, 0, sizeof v);
        const size_t n = m_at < m_size ? (m_size - m_at < sizeof v ? m_size - m_at : sizeof v) : 0;
        if (n)
            std::memcpy(&v, m_data + m_at, n);
        m_at += sizeof v;
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size, m_at = 0;
};

template <class T>
bool admitted(const T& rec) {
    return media::wire_check(reinterpret_cast<const unsigned char*>(&rec)).template field<T>("probe", 0);
}

void operator_call(input& in) {
    const auto api = static_cast<media::ive_records::API>(3 + in.take<uint8_t>() % 22);
    const uint8_t shape = in.take<uint8_t>();
    std::vector<ZV_IVE_IMAGE_T> images(1 + (shape & 3));
    std::vector<ZV_IVE_DATA_T> data((shape >> 6) & 3);
    ZV_IVE_MEM_INFO_T mem{};
    ZV_IVE_INTEG_CTRL_T integ{};
    for (auto& i : images)
        i = in.take<ZV_IVE_IMAGE_T>();
    for (auto& d : data)
        d = in.take<ZV_IVE_DATA_T>();
    if (shape & 0x10)
        mem = in.take<ZV_IVE_MEM_INFO_T>();
    if (shape & 0x20)
        integ = in.take<ZV_IVE_INTEG_CTRL_T>();
    media::ive_records::operator_records records;
    for (const auto& i : images) {
        if (!admitted(i))
            return;
        records.add(i);
    }
    for (const auto& d : data)
        records.add(d);
    if (shape & 0x10)
        records.add(mem);
    if (shape & 0x20) {
        if (!admitted(integ))
            return;
        records.add(integ);
    }
    uint64_t bytes = 0;
    records.check(api, [&](const char*, uint64_t, uint64_t size) {
        bytes += size;
        return 0;
    });
    volatile uint64_t sink = bytes;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    if (data[0] >= 0x80) {
        input in(data + 1, size - 1);
        operator_call(in);
        return 0;
    }
    const size_t which = data[0] % probe::type_count;
    const size_t n = probe::size(which);
    std::vector<uint64_t> image((n + 7) / 8, 0);  // aligned as the worker's unpacked records
    std::memcpy(image.data(), data + 1, size - 1 < n ? size - 1 : n);
    probe::run(which, reinterpret_cast<const unsigned char*>(image.data()));
    return 0;
}
