// Runtime peer-to-peer messages.
#include "protocol/runtime/p2p/request.pb.h"
#include "protocol/runtime/p2p/response.pb.h"
#include "wire.hpp"

namespace {

using namespace quil::schema_test;
namespace p2p = quil::runtime::p2p;
namespace req = quil::runtime::p2p::request;
namespace rsp = quil::runtime::p2p::response;

const std::string kMinus1 = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
const std::string kU32Max = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
const std::string k2pow31 = bytes({0x80, 0x80, 0x80, 0x80, 0x08});

TEST(schema_p2p, request_wire) {
  run_cases({
      golden<req::Payload>(
          "setup with an empty list: empty head and body", bytes({0x0A, 0x00, 0x12, 0x00}),
          [](req::Payload& p) {
            p.mutable_head()->set_api(p2p::P2P_SETUP_CONFIG);
            p.mutable_body();
          },
          [](const req::Payload& p) {
            EXPECT_TRUE(p.has_head() && p.has_body());
            EXPECT_EQ(p.head().api(), p2p::P2P_SETUP_CONFIG);
            EXPECT_EQ(p.body().p2p_configs_size(), 0);
            EXPECT_FALSE(p.body().has_bandwidth_test_timeout());
          }),
      golden<req::Config>(
          "one card of the unit",
          cat({bytes({0x08, 0x01, 0x10, 0x80, 0x80, 0x80, 0x80, 0x10, 0x18, 0x80, 0x40, 0x20, 0x80, 0x20, 0x28}),
               k2pow31}),
          [](req::Config& c) {
            c.set_target_id(1);
            c.set_dma_pci_addr(0x100000000ull);
            c.set_mbox_pci_addr(0x2000);
            c.set_cmm_phy_addr(0x1000);
            c.set_cmm_size(0x80000000u);
          },
          [](const req::Config& c) {
            EXPECT_EQ(c.target_id(), 1);
            EXPECT_EQ(c.dma_pci_addr(), 0x100000000ull);
            EXPECT_EQ(c.mbox_pci_addr(), 0x2000u);
            EXPECT_EQ(c.cmm_phy_addr(), 0x1000u);
            EXPECT_EQ(c.cmm_size(), 0x80000000u);
          }),
      golden<req::Config>("negative target id is sign-extended", cat({bytes({0x08}), kMinus1}),
                          [](req::Config& c) { c.set_target_id(-1); },
                          [](const req::Config& c) { EXPECT_EQ(c.target_id(), -1); }),
      golden<req::Body>(
          "configs keep the host's order", bytes({0x0A, 0x00, 0x0A, 0x02, 0x08, 0x01}),
          [](req::Body& b) {
            b.add_p2p_configs()->set_target_id(0);
            b.add_p2p_configs()->set_target_id(1);
          },
          [](const req::Body& b) {
            ASSERT_EQ(b.p2p_configs_size(), 2);
            EXPECT_EQ(b.p2p_configs(0).target_id(), 0);
            EXPECT_EQ(b.p2p_configs(1).target_id(), 1);
          }),
      golden<req::Payload>(
          "start with a time-out of 0 keeps field 3",
          bytes({0x0A, 0x02, 0x08, 0x01, 0x12, 0x0D, 0x12, 0x09, 0x08, 0x02, 0x10, 0x0A, 0x18, 0x05, 0x20, 0x80,
                 0x20, 0x18, 0x00}),
          [](req::Payload& p) {
            p.mutable_head()->set_api(p2p::P2P_START_BANDWIDTH_TEST);
            auto* t = p.mutable_body()->add_bandwidth_test_configs();
            t->set_target_id(2);
            t->set_loop_count(10);
            t->set_loop_interval(5);
            t->set_chunk_size(4096);
            p.mutable_body()->set_bandwidth_test_timeout(0);
          },
          [](const req::Payload& p) {
            EXPECT_TRUE(p.body().has_bandwidth_test_timeout());
            EXPECT_EQ(p.body().bandwidth_test_timeout(), 0);
            ASSERT_EQ(p.body().bandwidth_test_configs_size(), 1);
            EXPECT_EQ(p.body().bandwidth_test_configs(0).chunk_size(), 4096u);
          }),
      golden<req::BandWidthTestConfig>(
          "loop fields at and above 2^31 stay unsigned",
          cat({bytes({0x10}), kU32Max, bytes({0x18}), k2pow31, bytes({0x20}), kU32Max}),
          [](req::BandWidthTestConfig& t) {
            t.set_loop_count(0xFFFFFFFFu);
            t.set_loop_interval(0x80000000u);
            t.set_chunk_size(0xFFFFFFFFu);
          },
          [](const req::BandWidthTestConfig& t) {
            EXPECT_EQ(t.loop_count(), 0xFFFFFFFFu);
            EXPECT_EQ(t.loop_interval(), 0x80000000u);
          }),
      golden<req::Body>("negative time-out means no limit", cat({bytes({0x18}), kMinus1}),
                        [](req::Body& b) { b.set_bandwidth_test_timeout(-1); },
                        [](const req::Body& b) { EXPECT_EQ(b.bandwidth_test_timeout(), -1); }),
      decoded<req::Head>("api outside the enum is kept", bytes({0x08, 0x05}),
                         [](const req::Head& h) { EXPECT_EQ(static_cast<int>(h.api()), 5); }),
  });
}

TEST(schema_p2p, response_wire) {
  run_cases({
      golden<rsp::Body>("status -1 in zigzag form", bytes({0x08, 0x01}), [](rsp::Body& b) { b.set_status(-1); },
                        [](const rsp::Body& b) { EXPECT_EQ(b.status(), -1); }),
      golden<rsp::Body>(
          "results pair with the targets in order",
          bytes({0x12, 0x05, 0x08, 0x01, 0x10, 0xE8, 0x07, 0x12, 0x06, 0x08, 0x02, 0x18, 0x03, 0x20, 0x04}),
          [](rsp::Body& b) {
            b.set_status(0);
            auto* r = b.add_bandwidth_test_results();
            r->set_target_id(1);
            r->set_avg(1000);
            r = b.add_bandwidth_test_results();
            r->set_target_id(2);
            r->set_min(3);
            r->set_max(4);
          },
          [](const rsp::Body& b) {
            ASSERT_EQ(b.bandwidth_test_results_size(), 2);
            EXPECT_EQ(b.bandwidth_test_results(0).avg(), 1000u);
            EXPECT_EQ(b.bandwidth_test_results(1).target_id(), 2);
            EXPECT_EQ(b.bandwidth_test_results(1).min(), 3u);
            EXPECT_EQ(b.bandwidth_test_results(1).max(), 4u);
          }),
      golden<rsp::Payload>(
          "remove reply", bytes({0x0A, 0x02, 0x08, 0x02, 0x12, 0x00}),
          [](rsp::Payload& p) {
            p.mutable_head()->set_api(p2p::P2P_REMOVE_CONFIG);
            p.mutable_body()->set_status(0);
          },
          [](const rsp::Payload& p) {
            EXPECT_EQ(p.head().api(), p2p::P2P_REMOVE_CONFIG);
            EXPECT_TRUE(p.has_body());
          }),
  });
}

}  // namespace
