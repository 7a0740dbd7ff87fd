// Helpers of the wire schema tests: byte strings, hex dumps and tables of
// golden encodings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quil::schema_test {

// Byte string from octets.
inline std::string bytes(std::initializer_list<int> octets) {
  std::string out;
  out.reserve(octets.size());
  for (int o : octets) out.push_back(static_cast<char>(o));
  return out;
}

inline std::string cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

inline std::string hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xf]);
  }
  return out;
}

// Serialisation into a flat array, as the package classes do it.
template <class M>
std::string encode(const M& m) {
  std::string out(m.ByteSizeLong(), '\0');
  EXPECT_TRUE(m.SerializeToArray(out.data(), static_cast<int>(out.size())));
  return out;
}

template <class M>
bool decode(const std::string& wire, M& m) {
  return m.ParseFromArray(wire.data(), static_cast<int>(wire.size()));
}

// One row of a wire table. Golden rows: the filled message encodes to exactly
// `wire`, and `wire` decodes into a message that passes the check and encodes
// to `wire` again. Decode rows: `wire` decodes, passes the check and encodes
// to `reencoded`.
struct wire_case {
  std::string name;
  std::function<void()> run;
};

template <class M, class Fill, class Check>
wire_case golden(std::string name, std::string wire, Fill fill, Check check) {
  return {std::move(name), [wire, fill, check] {
            M m;
            fill(m);
            EXPECT_EQ(hex(encode(m)), hex(wire)) << "encoding of " << m.GetTypeName();
            M back;
            ASSERT_TRUE(decode(wire, back)) << "decoding as " << back.GetTypeName();
            check(back);
            EXPECT_EQ(hex(encode(back)), hex(wire)) << "re-encoding";
          }};
}

template <class M, class Check>
wire_case decoded(std::string name, std::string wire, Check check, std::string reencoded) {
  return {std::move(name), [wire, check, reencoded] {
            M m;
            ASSERT_TRUE(decode(wire, m)) << "decoding as " << m.GetTypeName();
            check(m);
            EXPECT_EQ(hex(encode(m)), hex(reencoded)) << "re-encoding";
          }};
}

template <class M, class Check>
wire_case decoded(std::string name, std::string wire, Check check) {
  std::string same = wire;
  return decoded<M>(std::move(name), std::move(wire), check, std::move(same));
}

// A row whose bytes must not decode.
template <class M>
wire_case rejected(std::string name, std::string wire) {
  return {std::move(name), [wire] {
            M m;
            EXPECT_FALSE(decode(wire, m)) << m.GetTypeName() << " accepted " << hex(wire);
          }};
}

inline void run_cases(const std::vector<wire_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// A check that accepts anything, for rows whose bytes say it all.
inline constexpr auto any = [](const auto&) {};

}  // namespace quil::schema_test
