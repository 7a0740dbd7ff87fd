// Runtime model engine messages.
#include "protocol/runtime/engine/request.pb.h"
#include "protocol/runtime/engine/response.pb.h"
#include "protocol/runtime/engine/type.pb.h"
#include "wire.hpp"

namespace {

using namespace quil::schema_test;
namespace eng = quil::runtime::engine;
namespace req = quil::runtime::engine::request;
namespace rsp = quil::runtime::engine::response;

const std::string k2pow31 = bytes({0x80, 0x80, 0x80, 0x80, 0x08});

TEST(schema_engine, shared_types_wire) {
  run_cases({
      golden<eng::OneMeta>(
          "shape is packed", bytes({0x12, 0x06, 0x01, 0xE0, 0x01, 0xE0, 0x01, 0x03}),
          [](eng::OneMeta& m) {
            for (auto d : {1, 224, 224, 3}) m.add_shape(d);
          },
          [](const eng::OneMeta& m) {
            ASSERT_EQ(m.shape_size(), 4);
            EXPECT_EQ(m.shape(1), 224u);
            EXPECT_EQ(m.stride_size(), 0);
          }),
      decoded<eng::OneMeta>(
          "unpacked shape entries are accepted",
          bytes({0x10, 0x01, 0x10, 0xE0, 0x01, 0x10, 0xE0, 0x01, 0x10, 0x03, 0x18, 0x02}),
          [](const eng::OneMeta& m) {
            ASSERT_EQ(m.shape_size(), 4);
            EXPECT_EQ(m.shape(3), 3u);
            ASSERT_EQ(m.stride_size(), 1);
            EXPECT_EQ(m.stride(0), 2u);
          },
          bytes({0x12, 0x06, 0x01, 0xE0, 0x01, 0xE0, 0x01, 0x03, 0x1A, 0x01, 0x02})),
      golden<eng::Meta>(
          "meta carries package layout and format numbers unchanged",
          bytes({0x0A, 0x02, 'i', 'n', 0x10, 0x01, 0x18, 0x11, 0x22, 0x0C, 0x08, 0x80, 0x98, 0x09, 0x12, 0x06,
                 0x01, 0xE0, 0x01, 0xE0, 0x01, 0x03}),
          [](eng::Meta& m) {
            m.set_name("in");
            m.set_layout(static_cast<eng::LayoutKind>(1));
            m.set_format(static_cast<eng::FormatKind>(17));
            auto* g = m.add_groups();
            g->set_size(150528);
            for (auto d : {1, 224, 224, 3}) g->add_shape(d);
          },
          [](const eng::Meta& m) {
            EXPECT_EQ(m.name(), "in");
            EXPECT_EQ(static_cast<int>(m.layout()), 1);
            EXPECT_EQ(static_cast<int>(m.format()), 17);
            ASSERT_EQ(m.groups_size(), 1);
            EXPECT_EQ(m.groups(0).size(), 150528u);
          }),
      golden<eng::IoMeta>(
          "inputs and outputs keep their order",
          bytes({0x0A, 0x03, 0x0A, 0x01, 'a', 0x12, 0x03, 0x0A, 0x01, 'b', 0x12, 0x00}),
          [](eng::IoMeta& m) {
            m.add_inputs()->set_name("a");
            m.add_outputs()->set_name("b");
            m.add_outputs();
          },
          [](const eng::IoMeta& m) {
            ASSERT_EQ(m.inputs_size(), 1);
            ASSERT_EQ(m.outputs_size(), 2);
            EXPECT_EQ(m.outputs(0).name(), "b");
            EXPECT_EQ(m.outputs(1).name(), "");
          }),
      golden<eng::Desc>(
          "desc at zero is empty", "",
          [](eng::Desc& d) {
            d.set_address(0);
            d.set_size(0);
          },
          any),
      decoded<eng::Desc>(
          "a field 1 in a desc is kept as unknown", bytes({0x08, 0x05, 0x10, 0x01}),
          [](const eng::Desc& d) {
            EXPECT_EQ(d.address(), 1u);
            EXPECT_EQ(d.size(), 0u);
          },
          bytes({0x10, 0x01, 0x08, 0x05})),
      rejected<eng::Meta>("name that is not UTF-8", bytes({0x0A, 0x01, 0xFF})),
  });
}

TEST(schema_engine, request_wire) {
  run_cases({
      golden<req::Payload>(
          "InitNpu in Disable mode still carries npu_type",
          bytes({0x0A, 0x00, 0x12, 0x02, 0x08, 0x00}),
          [](req::Payload& p) {
            p.mutable_head()->set_api(eng::InitNpu);
            p.mutable_body()->set_npu_type(eng::Disable);
          },
          [](const req::Payload& p) {
            EXPECT_TRUE(p.has_head());
            EXPECT_EQ(p.head().api(), eng::InitNpu);
            EXPECT_TRUE(p.body().has_npu_type());
            EXPECT_EQ(p.body().npu_type(), eng::Disable);
          }),
      golden<req::Body>(
          "RunModel with its IO buffers",
          cat({bytes({0x20, 0x01, 0x28, 0x02, 0x30, 0x03, 0x42, 0x16, 0x0A, 0x05, 0x10, 0x80, 0x20, 0x18, 0x10,
                      0x12, 0x05, 0x10, 0x80, 0x40, 0x18, 0x20, 0x12, 0x00, 0x18}),
               k2pow31}),
          [](req::Body& b) {
            b.set_handle(1);
            b.set_context(2);
            b.set_group(3);
            auto* io = b.mutable_io();
            auto* in = io->add_inputs();
            in->set_address(0x1000);
            in->set_size(16);
            auto* out = io->add_outputs();
            out->set_address(0x2000);
            out->set_size(32);
            io->add_outputs();
            io->set_batch(0x80000000u);
          },
          [](const req::Body& b) {
            EXPECT_FALSE(b.has_npu_type() || b.has_address() || b.has_size() || b.has_affinity());
            ASSERT_TRUE(b.has_io());
            ASSERT_EQ(b.io().inputs_size(), 1);
            ASSERT_EQ(b.io().outputs_size(), 2);
            EXPECT_EQ(b.io().inputs(0).address(), 0x1000u);
            EXPECT_EQ(b.io().outputs(0).size(), 32u);
            EXPECT_EQ(b.io().batch(), 0x80000000u);
          }),
      golden<req::Body>(
          "LoadModel from an address at 2^63",
          bytes({0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x18, 0x00}),
          [](req::Body& b) {
            b.set_address(1ull << 63);
            b.set_size(0);
          },
          [](const req::Body& b) {
            EXPECT_EQ(b.address(), 1ull << 63);
            EXPECT_TRUE(b.has_size());
          }),
      golden<req::Body>(
          "SetAffinity mask at 2^31 stays unsigned", cat({bytes({0x20, 0x00, 0x38}), k2pow31}),
          [](req::Body& b) {
            b.set_handle(0);
            b.set_affinity(0x80000000u);
          },
          [](const req::Body& b) {
            EXPECT_TRUE(b.has_handle());
            EXPECT_EQ(b.affinity(), 0x80000000u);
          }),
      golden<req::Body>(
          "every optional field at zero",
          bytes({0x08, 0x00, 0x10, 0x00, 0x18, 0x00, 0x20, 0x00, 0x28, 0x00, 0x30, 0x00, 0x38, 0x00, 0x42, 0x00}),
          [](req::Body& b) {
            b.mutable_io();
            b.set_affinity(0);
            b.set_group(0);
            b.set_context(0);
            b.set_handle(0);
            b.set_size(0);
            b.set_address(0);
            b.set_npu_type(eng::Disable);
          },
          [](const req::Body& b) {
            EXPECT_TRUE(b.has_npu_type() && b.has_address() && b.has_size() && b.has_handle() &&
                        b.has_context() && b.has_group() && b.has_affinity() && b.has_io());
          }),
      decoded<req::Head>("api outside the enum is kept", bytes({0x08, 0x0E}),
                         [](const req::Head& h) { EXPECT_EQ(static_cast<int>(h.api()), 14); }),
  });
}

TEST(schema_engine, response_wire) {
  run_cases({
      golden<rsp::Body>(
          "GetMemoryUsage with both usages 0", bytes({0x38, 0x00, 0x40, 0x00}),
          [](rsp::Body& b) {
            b.set_sys_usage(0);
            b.set_cmm_usage(0);
          },
          [](const rsp::Body& b) { EXPECT_TRUE(b.has_sys_usage() && b.has_cmm_usage()); }),
      golden<rsp::Body>("negative status is sign-extended",
                        bytes({0x08, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
                        [](rsp::Body& b) { b.set_status(-2); },
                        [](const rsp::Body& b) { EXPECT_EQ(b.status(), -2); }),
      golden<rsp::Body>(
          "meta (field 11) goes before affinity (field 15)", cat({bytes({0x08, 0x01, 0x5A, 0x00, 0x78}), k2pow31}),
          [](rsp::Body& b) {
            b.set_affinity(0x80000000u);
            b.mutable_meta();
            b.set_status(1);
          },
          [](const rsp::Body& b) {
            EXPECT_TRUE(b.has_meta());
            EXPECT_EQ(b.affinity(), 0x80000000u);
          }),
      golden<rsp::Body>(
          "fields 2 to 9",
          cat({bytes({0x10, 0x03, 0x1A, 0x03}), "1.2",
               bytes({0x20, 0x07, 0x2A, 0x00, 0x30, 0x02, 0x38, 0x00, 0x40, 0x80, 0x20, 0x48, 0x09})}),
          [](rsp::Body& b) {
            b.set_status(0);
            b.set_npu_type(eng::BigLittle);
            b.set_engine_version("1.2");
            b.set_handle(7);
            b.set_model_version("");
            b.set_model_type(eng::NPU3);
            b.set_sys_usage(0);
            b.set_cmm_usage(4096);
            b.set_context(9);
          },
          [](const rsp::Body& b) {
            EXPECT_EQ(b.npu_type(), eng::BigLittle);
            EXPECT_EQ(b.engine_version(), "1.2");
            EXPECT_TRUE(b.has_model_version());
            EXPECT_TRUE(b.model_version().empty());
            EXPECT_EQ(b.model_type(), eng::NPU3);
            EXPECT_EQ(b.cmm_usage(), 4096u);
            EXPECT_EQ(b.context(), 9u);
            EXPECT_FALSE(b.has_meta() || b.has_affinity());
          }),
      golden<rsp::Payload>(
          "GetAffinity reply payload", bytes({0x0A, 0x02, 0x08, 0x0D, 0x12, 0x02, 0x78, 0x03}),
          [](rsp::Payload& p) {
            p.mutable_head()->set_api(eng::GetAffinity);
            p.mutable_body()->set_affinity(3);
          },
          [](const rsp::Payload& p) {
            EXPECT_EQ(p.head().api(), eng::GetAffinity);
            EXPECT_EQ(p.body().affinity(), 3u);
          }),
      decoded<rsp::Body>("an unused field number is kept as unknown", bytes({0x50, 0x05}),
                         [](const rsp::Body& b) { EXPECT_EQ(b.status(), 0); }),
      rejected<rsp::Body>("engine version that is not UTF-8", bytes({0x1A, 0x01, 0xFF})),
      rejected<rsp::Payload>("model IO name that is not UTF-8 fails the whole reply",
                             bytes({0x12, 0x07, 0x5A, 0x05, 0x0A, 0x03, 0x0A, 0x01, 0xFF})),
  });
}

TEST(schema_engine, enum_numbers) {
  const std::vector<std::pair<int, int>> numbers = {
      {eng::InitNpu, 0},        {eng::GetEngineVersion, 3}, {eng::LoadModel, 4},  {eng::UnloadModel, 8},
      {eng::GetModelIoInfo, 10}, {eng::RunModel, 11},        {eng::GetAffinity, 13}, {eng::Split, 1},
      {eng::LittleBig, 2},      {eng::BigLittle, 3},        {eng::NPU2, 1},       {eng::INT4, 0},
      {eng::UINT8, 3},          {eng::UINT64, 9},           {eng::BF16, 13},      {eng::FP64, 15},
      {eng::NONE, 0},           {eng::NCHW, 1},             {eng::NHWC, 2}};
  for (const auto& [value, expected] : numbers) EXPECT_EQ(value, expected);
  EXPECT_EQ(eng::ApiKind_MAX, 13);
  EXPECT_EQ(eng::FormatKind_MAX, 15);
}

}  // namespace
