// Card memory service messages.
#include "protocol/runtime/memory/request.pb.h"
#include "protocol/runtime/memory/response.pb.h"
#include "wire.hpp"

namespace {

using namespace quil::schema_test;
namespace mem = quil::runtime::memory;
namespace req = quil::runtime::memory::request;
namespace rsp = quil::runtime::memory::response;

const std::string k2pow63 = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});

TEST(schema_memory, request_wire) {
  run_cases({
      golden<req::Body>(
          "ALLOC of 4096 bytes, policy 0, not cached", bytes({0x10, 0x80, 0x20, 0x20, 0x00, 0x38, 0x00}),
          [](req::Body& b) {
            b.set_size(4096);
            b.set_cache_type(mem::NON_CACHED);
            b.set_policy(0);
          },
          [](const req::Body& b) {
            EXPECT_EQ(b.addr(), 0u);
            EXPECT_TRUE(b.has_size());
            EXPECT_EQ(b.size(), 4096u);
            EXPECT_TRUE(b.has_cache_type());
            EXPECT_EQ(b.cache_type(), mem::NON_CACHED);
            EXPECT_TRUE(b.has_policy());
            EXPECT_FALSE(b.has_from());
            EXPECT_FALSE(b.has_index());
            EXPECT_FALSE(b.has_value());
            EXPECT_FALSE(b.has_kind());
          }),
      golden<req::Payload>(
          "ALLOC payload: the head is present and empty",
          bytes({0x0A, 0x00, 0x12, 0x07, 0x10, 0x80, 0x20, 0x20, 0x00, 0x38, 0x00}),
          [](req::Payload& p) {
            p.mutable_head()->set_api(mem::ALLOC);
            p.mutable_body()->set_size(4096);
            p.mutable_body()->set_cache_type(mem::NON_CACHED);
            p.mutable_body()->set_policy(0);
          },
          [](const req::Payload& p) {
            EXPECT_TRUE(p.has_head());
            EXPECT_EQ(p.head().api(), mem::ALLOC);
            EXPECT_TRUE(p.body().has_cache_type());
          }),
      golden<req::Payload>(
          "FREE of address 0: the body is empty", bytes({0x0A, 0x02, 0x08, 0x01, 0x12, 0x00}),
          [](req::Payload& p) {
            p.mutable_head()->set_api(mem::FREE);
            p.mutable_body()->set_addr(0);
          },
          [](const req::Payload& p) {
            EXPECT_EQ(p.head().api(), mem::FREE);
            EXPECT_TRUE(p.has_body());
            EXPECT_EQ(p.body().addr(), 0u);
          }),
      golden<req::Body>(
          "SET with fill byte 0", bytes({0x08, 0x80, 0x20, 0x10, 0x40, 0x30, 0x00}),
          [](req::Body& b) {
            b.set_addr(0x1000);
            b.set_value(0);
            b.set_size(64);
          },
          [](const req::Body& b) {
            EXPECT_EQ(b.addr(), 0x1000u);
            EXPECT_TRUE(b.has_value());
            EXPECT_EQ(b.value(), 0u);
          }),
      golden<req::Body>(
          "SYNC between addresses at and above 2^63",
          cat({bytes({0x08}), k2pow63, bytes({0x10, 0x00, 0x18, 0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})}),
          [](req::Body& b) {
            b.set_addr(1ull << 63);
            b.set_size(0);
            b.set_from((1ull << 63) + 5);
          },
          [](const req::Body& b) {
            EXPECT_EQ(b.addr(), 1ull << 63);
            EXPECT_EQ(b.from(), (1ull << 63) + 5);
            EXPECT_TRUE(b.has_size());
          }),
      golden<req::Body>(
          "every optional field at zero",
          bytes({0x10, 0x00, 0x18, 0x00, 0x20, 0x00, 0x28, 0x00, 0x30, 0x00, 0x38, 0x00, 0x40, 0x00}),
          [](req::Body& b) {
            b.set_kind(0);
            b.set_policy(0);
            b.set_value(0);
            b.set_index(0);
            b.set_cache_type(mem::NON_CACHED);
            b.set_from(0);
            b.set_size(0);
          },
          [](const req::Body& b) {
            EXPECT_TRUE(b.has_size() && b.has_from() && b.has_cache_type() && b.has_index() &&
                        b.has_value() && b.has_policy() && b.has_kind());
          }),
      golden<req::Body>(
          "every field, unsigned values beyond 2^31",
          bytes({0x08, 0x01, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x18, 0x02, 0x20, 0x01, 0x28, 0x00,
                 0x30, 0xFF, 0x01, 0x38, 0x80, 0x80, 0x80, 0x80, 0x08, 0x40, 0x03}),
          [](req::Body& b) {
            b.set_kind(3);
            b.set_policy(0x80000000u);
            b.set_value(255);
            b.set_index(0);
            b.set_cache_type(mem::CACHED);
            b.set_from(2);
            b.set_size(0xFFFFFFFFu);
            b.set_addr(1);
          },
          [](const req::Body& b) {
            EXPECT_EQ(b.size(), 0xFFFFFFFFu);
            EXPECT_EQ(b.policy(), 0x80000000u);
            EXPECT_EQ(b.cache_type(), mem::CACHED);
            EXPECT_EQ(b.kind(), 3u);
          }),
      decoded<req::Head>("api outside the enum is kept", bytes({0x08, 0x09}),
                         [](const req::Head& h) { EXPECT_EQ(static_cast<int>(h.api()), 9); }),
      decoded<req::Body>("cache_type outside the enum is kept", bytes({0x20, 0x02}),
                         [](const req::Body& b) {
                           EXPECT_TRUE(b.has_cache_type());
                           EXPECT_EQ(static_cast<int>(b.cache_type()), 2);
                         }),
  });
}

TEST(schema_memory, response_wire) {
  run_cases({
      golden<rsp::Body>("status -1 in zigzag form", bytes({0x08, 0x01}), [](rsp::Body& b) { b.set_status(-1); },
                        [](const rsp::Body& b) {
                          EXPECT_EQ(b.status(), -1);
                          EXPECT_FALSE(b.has_addr());
                        }),
      golden<rsp::Body>("status 0 is not written", "", [](rsp::Body& b) { b.set_status(0); },
                        [](const rsp::Body& b) { EXPECT_EQ(b.status(), 0); }),
      golden<rsp::Body>(
          "failed ALLOC keeps addr 0 on the wire", bytes({0x08, 0x17, 0x10, 0x00}),
          [](rsp::Body& b) {
            b.set_status(-12);
            b.set_addr(0);
          },
          [](const rsp::Body& b) {
            EXPECT_EQ(b.status(), -12);
            EXPECT_TRUE(b.has_addr());
            EXPECT_EQ(b.addr(), 0u);
          }),
      golden<rsp::Body>("ALLOC reply address", bytes({0x10, 0x89, 0xCF, 0x95, 0x9A, 0x12}),
                        [](rsp::Body& b) { b.set_addr(0x123456789ull); },
                        [](const rsp::Body& b) { EXPECT_EQ(b.addr(), 0x123456789ull); }),
      golden<rsp::Payload>(
          "CMP reply payload", bytes({0x0A, 0x02, 0x08, 0x08, 0x12, 0x02, 0x08, 0x02}),
          [](rsp::Payload& p) {
            p.mutable_head()->set_api(mem::CMP);
            p.mutable_body()->set_status(1);
          },
          [](const rsp::Payload& p) {
            EXPECT_EQ(p.head().api(), mem::CMP);
            EXPECT_EQ(p.body().status(), 1);
          }),
  });
}

TEST(schema_memory, enum_numbers) {
  const std::vector<std::pair<int, int>> numbers = {
      {mem::ALLOC, 0}, {mem::FREE, 1}, {mem::FLUSH, 2}, {mem::INVALIDATE, 3}, {mem::SET, 4},
      {mem::WRITE, 5}, {mem::READ, 6}, {mem::SYNC, 7},  {mem::CMP, 8},        {mem::NON_CACHED, 0},
      {mem::CACHED, 1}};
  for (const auto& [value, expected] : numbers) EXPECT_EQ(value, expected);
  EXPECT_EQ(mem::Api_MAX, 8);
  EXPECT_EQ(mem::CacheType_MAX, 1);
}

}  // namespace
