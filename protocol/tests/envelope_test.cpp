// Top-level, runtime and native envelopes, and whole packages through them.
#include <functional>

#include "protocol/native/request.pb.h"
#include "protocol/native/response.pb.h"
#include "protocol/request.pb.h"
#include "protocol/response.pb.h"
#include "protocol/runtime/request.pb.h"
#include "protocol/runtime/response.pb.h"
#include "wire.hpp"

namespace {

using namespace quil::schema_test;

const std::string kMinus1 = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
constexpr uint64_t kTime = 1700000000;
const std::string kTimeVarint = bytes({0x80, 0xE2, 0xCF, 0xAA, 0x06});

template <class Head>
void fill_root_head(Head& h) {
  h.set_seq_num(1);
  h.mutable_version()->set_major_v(1);
  h.mutable_version()->set_minor_v(0);
  h.mutable_version()->set_patch_v(0);
  h.set_timestamp(kTime);
}

TEST(schema_envelope, top_level_wire) {
  run_cases({
      golden<quil::request::Payload>(
          "root request with the runtime branch",
          cat({bytes({0x0A, 0x0C, 0x08, 0x01, 0x12, 0x02, 0x08, 0x01, 0x20}), kTimeVarint,
               bytes({0x12, 0x02, 0x0A, 0x00, 0x1A, 0x00})}),
          [](quil::request::Payload& p) {
            fill_root_head(*p.mutable_head());
            p.mutable_head()->set_module(quil::RUNTIME);
            p.mutable_body()->mutable_runtime();
            p.mutable_tail()->set_value(0);
          },
          [](const quil::request::Payload& p) {
            EXPECT_TRUE(p.has_head() && p.has_body() && p.has_tail());
            EXPECT_EQ(p.head().seq_num(), 1u);
            EXPECT_EQ(p.head().version().major_v(), 1u);
            EXPECT_EQ(p.head().timestamp(), kTime);
            EXPECT_FALSE(p.head().has_env());
            EXPECT_EQ(p.head().module(), quil::RUNTIME);
            EXPECT_TRUE(p.body().has_runtime());
            EXPECT_FALSE(p.body().has_native());
          }),
      golden<quil::request::Payload>(
          "root request with the native branch",
          cat({bytes({0x0A, 0x0E, 0x08, 0x01, 0x12, 0x02, 0x08, 0x01, 0x20}), kTimeVarint,
               bytes({0x28, 0x01, 0x12, 0x02, 0x12, 0x00, 0x1A, 0x00})}),
          [](quil::request::Payload& p) {
            fill_root_head(*p.mutable_head());
            p.mutable_head()->set_module(quil::NATIVE);
            p.mutable_body()->mutable_native();
            p.mutable_tail();
          },
          [](const quil::request::Payload& p) {
            EXPECT_EQ(p.head().module(), quil::NATIVE);
            EXPECT_TRUE(p.body().has_native());
            EXPECT_FALSE(p.body().has_runtime());
          }),
      golden<quil::response::Payload>(
          "card reply with the native branch",
          cat({bytes({0x0A, 0x0E, 0x08, 0x01, 0x12, 0x02, 0x08, 0x01, 0x20}), kTimeVarint,
               bytes({0x28, 0x01, 0x12, 0x02, 0x12, 0x00, 0x1A, 0x00})}),
          [](quil::response::Payload& p) {
            fill_root_head(*p.mutable_head());
            p.mutable_head()->set_module(quil::NATIVE);
            p.mutable_body()->mutable_native();
            p.mutable_tail();
          },
          [](const quil::response::Payload& p) {
            EXPECT_TRUE(p.body().has_native());
            EXPECT_TRUE(p.has_tail());
          }),
      golden<quil::response::Body>(
          "reply branches in field order", bytes({0x0A, 0x00, 0x12, 0x00}),
          [](quil::response::Body& b) {
            b.mutable_native();
            b.mutable_runtime();
          },
          [](const quil::response::Body& b) { EXPECT_TRUE(b.has_runtime() && b.has_native()); }),
      golden<quil::request::Head>(
          "version 0.0.0 is an empty field 2", bytes({0x12, 0x00}), [](quil::request::Head& h) { h.mutable_version(); },
          [](const quil::request::Head& h) {
            EXPECT_TRUE(h.has_version());
            EXPECT_FALSE(h.has_env());
          }),
      golden<quil::request::Head>(
          "caller environment", bytes({0x1A, 0x04, 0x08, 0x05, 0x10, 0x06}),
          [](quil::request::Head& h) {
            h.mutable_env()->set_pid(5);
            h.mutable_env()->set_tid(6);
          },
          [](const quil::request::Head& h) {
            EXPECT_EQ(h.env().pid(), 5u);
            EXPECT_EQ(h.env().tid(), 6u);
          }),
      golden<quil::request::Head>("module -1 is a ten-byte varint", cat({bytes({0x28}), kMinus1}),
                                  [](quil::request::Head& h) { h.set_module(static_cast<quil::Module>(-1)); },
                                  [](const quil::request::Head& h) { EXPECT_EQ(static_cast<int>(h.module()), -1); }),
      decoded<quil::request::Head>(
          "field 9 of a newer sender is written again behind the known fields", bytes({0x48, 0x05, 0x08, 0x01}),
          [](const quil::request::Head& h) { EXPECT_EQ(h.seq_num(), 1u); }, bytes({0x08, 0x01, 0x48, 0x05})),
      decoded<quil::response::Head>(
          "seq_num arriving length-delimited is kept as unknown", bytes({0x0A, 0x02, 0x01, 0x02}),
          [](const quil::response::Head& h) { EXPECT_EQ(h.seq_num(), 0u); }),
      decoded<quil::request::Payload>("empty head, body and tail read back as present",
                                      bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00}),
                                      [](const quil::request::Payload& p) {
                                        EXPECT_TRUE(p.has_head() && p.has_body() && p.has_tail());
                                        EXPECT_FALSE(p.body().has_runtime() || p.body().has_native());
                                      }),
  });
}

TEST(schema_envelope, runtime_wire) {
  namespace rt = quil::runtime;
  run_cases({
      golden<rt::request::Payload>(
          "system envelope: empty head", bytes({0x0A, 0x00, 0x12, 0x02, 0x0A, 0x00}),
          [](rt::request::Payload& p) {
            p.mutable_head()->set_module(rt::SYSTEM);
            p.mutable_body()->mutable_system();
          },
          [](const rt::request::Payload& p) {
            EXPECT_TRUE(p.has_head());
            EXPECT_EQ(p.head().module(), rt::SYSTEM);
            EXPECT_TRUE(p.body().has_system());
          }),
      golden<rt::request::Payload>(
          "memory envelope with an empty memory payload", bytes({0x0A, 0x02, 0x08, 0x01, 0x12, 0x02, 0x12, 0x00}),
          [](rt::request::Payload& p) {
            p.mutable_head()->set_module(rt::MEMORY);
            p.mutable_body()->mutable_memory();
          },
          [](const rt::request::Payload& p) {
            EXPECT_EQ(p.head().module(), rt::MEMORY);
            EXPECT_TRUE(p.body().has_memory());
          }),
      golden<rt::request::Body>(
          "branches in field order", bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00}),
          [](rt::request::Body& b) {
            b.mutable_p2p();
            b.mutable_engine();
            b.mutable_memory();
            b.mutable_system();
          },
          [](const rt::request::Body& b) {
            EXPECT_TRUE(b.has_system() && b.has_memory() && b.has_engine() && b.has_p2p());
          }),
      golden<rt::response::Payload>(
          "p2p reply envelope", bytes({0x0A, 0x02, 0x08, 0x03, 0x12, 0x02, 0x22, 0x00}),
          [](rt::response::Payload& p) {
            p.mutable_head()->set_module(rt::P2P);
            p.mutable_body()->mutable_p2p();
          },
          [](const rt::response::Payload& p) {
            EXPECT_EQ(p.head().module(), rt::P2P);
            EXPECT_TRUE(p.body().has_p2p());
          }),
      decoded<rt::request::Head>("module 7 is kept", bytes({0x08, 0x07}),
                                 [](const rt::request::Head& h) { EXPECT_EQ(static_cast<int>(h.module()), 7); }),
      decoded<rt::response::Head>("negative module is kept", cat({bytes({0x08}), kMinus1}),
                                  [](const rt::response::Head& h) { EXPECT_EQ(static_cast<int>(h.module()), -1); }),
      decoded<rt::request::Payload>("ENGINE head with only the memory branch parses",
                                    bytes({0x0A, 0x02, 0x08, 0x02, 0x12, 0x02, 0x12, 0x00}),
                                    [](const rt::request::Payload& p) {
                                      EXPECT_EQ(p.head().module(), rt::ENGINE);
                                      EXPECT_FALSE(p.body().has_engine());
                                      EXPECT_TRUE(p.body().has_memory());
                                    }),
  });
}

TEST(schema_envelope, native_wire) {
  namespace nat = quil::native;
  run_cases({
      golden<nat::request::Payload>(
          "smallest native call: SYS id 0 without elements", bytes({0x0A, 0x00, 0x12, 0x02, 0x0A, 0x00}),
          [](nat::request::Payload& p) {
            p.mutable_head()->set_module(nat::SYS);
            p.mutable_body()->mutable_sys()->set_api(quil::native::module::sys::ZV_SYS_Init);
          },
          [](const nat::request::Payload& p) {
            EXPECT_EQ(p.head().module(), nat::SYS);
            EXPECT_TRUE(p.body().has_sys());
            EXPECT_EQ(p.body().sys().args_size(), 0);
          }),
      golden<nat::request::Payload>(
          "DSP id 0 without elements", bytes({0x0A, 0x02, 0x08, 0x07, 0x12, 0x02, 0x42, 0x00}),
          [](nat::request::Payload& p) {
            p.mutable_head()->set_module(nat::DSP);
            p.mutable_body()->mutable_dsp()->set_api(quil::native::module::dsp::ZV_DSP_PowerOn);
          },
          [](const nat::request::Payload& p) {
            EXPECT_EQ(p.head().module(), nat::DSP);
            EXPECT_TRUE(p.body().has_dsp());
          }),
      golden<nat::response::Body>(
          "parts in field order", bytes({0x0A, 0x00, 0x42, 0x00}),
          [](nat::response::Body& b) {
            b.mutable_dsp();
            b.mutable_sys();
          },
          [](const nat::response::Body& b) { EXPECT_TRUE(b.has_sys() && b.has_dsp()); }),
      decoded<nat::request::Head>("module 9 is kept", bytes({0x08, 0x09}),
                                  [](const nat::request::Head& h) { EXPECT_EQ(static_cast<int>(h.module()), 9); }),
      decoded<nat::response::Head>("negative module is kept", cat({bytes({0x08}), kMinus1}),
                                   [](const nat::response::Head& h) { EXPECT_EQ(static_cast<int>(h.module()), -1); }),
      decoded<nat::request::Payload>("VENC head with only the ive part parses",
                                     bytes({0x0A, 0x02, 0x08, 0x02, 0x12, 0x02, 0x2A, 0x00}),
                                     [](const nat::request::Payload& p) {
                                       EXPECT_EQ(p.head().module(), nat::VENC);
                                       EXPECT_FALSE(p.body().has_venc());
                                       EXPECT_TRUE(p.body().has_ive());
                                     }),
  });
}

// Each lower module sits in the body field its number names: runtime module
// m in field m + 1, native module m in field m + 1; request and response
// bodies alike.
template <class Body>
struct branch {
  int module;
  std::function<void(Body&)> select;
  std::function<bool(const Body&)> has;
};

template <class Body>
void check_branches(const std::vector<branch<Body>>& branches) {
  for (const auto& b : branches) {
    SCOPED_TRACE(::testing::Message() << Body().GetTypeName() << " module " << b.module);
    Body body;
    b.select(body);
    const std::string wire = encode(body);
    EXPECT_EQ(hex(wire), hex(bytes({((b.module + 1) << 3) | 2, 0x00})));
    Body back;
    ASSERT_TRUE(decode(wire, back));
    for (const auto& other : branches) EXPECT_EQ(other.has(back), other.module == b.module) << other.module;
  }
}

#define QUIL_BRANCH(Body, value, field) \
  branch<Body>{value, [](Body& b) { b.mutable_##field(); }, [](const Body& b) { return b.has_##field(); }}

TEST(schema_envelope, branch_numbers) {
  namespace rt = quil::runtime;
  namespace nat = quil::native;
  using rq = rt::request::Body;
  using rs = rt::response::Body;
  check_branches<rq>({QUIL_BRANCH(rq, rt::SYSTEM, system), QUIL_BRANCH(rq, rt::MEMORY, memory),
                      QUIL_BRANCH(rq, rt::ENGINE, engine), QUIL_BRANCH(rq, rt::P2P, p2p)});
  check_branches<rs>({QUIL_BRANCH(rs, rt::SYSTEM, system), QUIL_BRANCH(rs, rt::MEMORY, memory),
                      QUIL_BRANCH(rs, rt::ENGINE, engine), QUIL_BRANCH(rs, rt::P2P, p2p)});
  using nq = nat::request::Body;
  using ns = nat::response::Body;
  check_branches<nq>({QUIL_BRANCH(nq, nat::SYS, sys), QUIL_BRANCH(nq, nat::VDEC, vdec),
                      QUIL_BRANCH(nq, nat::VENC, venc), QUIL_BRANCH(nq, nat::IVPS, ivps),
                      QUIL_BRANCH(nq, nat::IVE, ive), QUIL_BRANCH(nq, nat::ENGINE, engine),
                      QUIL_BRANCH(nq, nat::DMADIM, dmadim), QUIL_BRANCH(nq, nat::DSP, dsp)});
  check_branches<ns>({QUIL_BRANCH(ns, nat::SYS, sys), QUIL_BRANCH(ns, nat::VDEC, vdec),
                      QUIL_BRANCH(ns, nat::VENC, venc), QUIL_BRANCH(ns, nat::IVPS, ivps),
                      QUIL_BRANCH(ns, nat::IVE, ive), QUIL_BRANCH(ns, nat::ENGINE, engine),
                      QUIL_BRANCH(ns, nat::DMADIM, dmadim), QUIL_BRANCH(ns, nat::DSP, dsp)});
  using tq = quil::request::Body;
  using ts = quil::response::Body;
  check_branches<tq>({QUIL_BRANCH(tq, quil::RUNTIME, runtime), QUIL_BRANCH(tq, quil::NATIVE, native)});
  check_branches<ts>({QUIL_BRANCH(ts, quil::RUNTIME, runtime), QUIL_BRANCH(ts, quil::NATIVE, native)});
}

// Whole packages: a call built through every level decodes to the same values.
TEST(schema_envelope, nested_round_trips) {
  namespace rt = quil::runtime;
  namespace nat = quil::native;
  {
    SCOPED_TRACE("memory ALLOC request");
    quil::request::Payload p;
    fill_root_head(*p.mutable_head());
    auto* runtime = p.mutable_body()->mutable_runtime();
    runtime->mutable_head()->set_module(rt::MEMORY);
    auto* memory = runtime->mutable_body()->mutable_memory();
    memory->mutable_head()->set_api(rt::memory::ALLOC);
    memory->mutable_body()->set_size(0);
    memory->mutable_body()->set_cache_type(rt::memory::CACHED);
    memory->mutable_body()->set_policy(0);
    p.mutable_tail();
    quil::request::Payload back;
    ASSERT_TRUE(decode(encode(p), back));
    const auto& b = back.body().runtime().body().memory().body();
    EXPECT_EQ(back.body().runtime().head().module(), rt::MEMORY);
    EXPECT_TRUE(b.has_size() && b.has_cache_type() && b.has_policy());
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.cache_type(), rt::memory::CACHED);
  }
  {
    SCOPED_TRACE("shell reply with output that is not UTF-8");
    quil::response::Payload p;
    fill_root_head(*p.mutable_head());
    auto* runtime = p.mutable_body()->mutable_runtime();
    runtime->mutable_head()->set_module(rt::SYSTEM);
    auto* system = runtime->mutable_body()->mutable_system();
    system->mutable_head()->set_module(rt::system::Control);
    auto* control = system->mutable_body()->mutable_control();
    control->set_cmd(rt::system::SHELL);
    control->mutable_shell()->set_status(1);
    control->mutable_shell()->set_output(bytes({'a', 0xFF, 0x00, 'b'}));
    p.mutable_tail();
    quil::response::Payload back;
    ASSERT_TRUE(decode(encode(p), back));
    const auto& shell = back.body().runtime().body().system().body().control().shell();
    EXPECT_EQ(shell.status(), 1);
    EXPECT_EQ(shell.output(), bytes({'a', 0xFF, 0x00, 'b'}));
  }
  {
    SCOPED_TRACE("engine RunModel request");
    quil::request::Payload p;
    auto* runtime = p.mutable_body()->mutable_runtime();
    runtime->mutable_head()->set_module(rt::ENGINE);
    auto* engine = runtime->mutable_body()->mutable_engine();
    engine->mutable_head()->set_api(rt::engine::RunModel);
    engine->mutable_body()->set_handle(0xFFFFFFFFFFFFFFFFull);
    engine->mutable_body()->mutable_io()->add_inputs()->set_address(0x40000000);
    quil::request::Payload back;
    ASSERT_TRUE(decode(encode(p), back));
    const auto& e = back.body().runtime().body().engine();
    EXPECT_EQ(e.head().api(), rt::engine::RunModel);
    EXPECT_EQ(e.body().handle(), 0xFFFFFFFFFFFFFFFFull);
    ASSERT_EQ(e.body().io().inputs_size(), 1);
    EXPECT_EQ(e.body().io().inputs(0).address(), 0x40000000u);
  }
  {
    SCOPED_TRACE("p2p bandwidth reply");
    quil::response::Payload p;
    auto* runtime = p.mutable_body()->mutable_runtime();
    runtime->mutable_head()->set_module(rt::P2P);
    auto* p2p = runtime->mutable_body()->mutable_p2p();
    p2p->mutable_head()->set_api(rt::p2p::P2P_START_BANDWIDTH_TEST);
    p2p->mutable_body()->set_status(-3);
    p2p->mutable_body()->add_bandwidth_test_results()->set_avg(77);
    quil::response::Payload back;
    ASSERT_TRUE(decode(encode(p), back));
    const auto& r = back.body().runtime().body().p2p();
    EXPECT_EQ(r.head().api(), rt::p2p::P2P_START_BANDWIDTH_TEST);
    EXPECT_EQ(r.body().status(), -3);
    ASSERT_EQ(r.body().bandwidth_test_results_size(), 1);
    EXPECT_EQ(r.body().bandwidth_test_results(0).avg(), 77u);
  }
  {
    SCOPED_TRACE("native IVPS call and its reply");
    quil::request::Payload p;
    p.mutable_head()->set_module(quil::NATIVE);
    auto* native = p.mutable_body()->mutable_native();
    native->mutable_head()->set_module(nat::IVPS);
    auto* call = native->mutable_body()->mutable_ivps();
    call->set_api(nat::module::ivps::ZV_IVPS_CropResizeTdp);
    call->add_args(bytes({0x00, 0x01}));
    call->add_args("");
    quil::request::Payload back;
    ASSERT_TRUE(decode(encode(p), back));
    const auto& c = back.body().native().body().ivps();
    EXPECT_EQ(back.body().native().head().module(), nat::IVPS);
    EXPECT_EQ(c.api(), nat::module::ivps::ZV_IVPS_CropResizeTdp);
    ASSERT_EQ(c.args_size(), 2);
    EXPECT_EQ(c.args(0), bytes({0x00, 0x01}));

    quil::response::Payload reply;
    reply.mutable_head()->set_module(quil::NATIVE);
    auto* rnative = reply.mutable_body()->mutable_native();
    rnative->mutable_head()->set_module(nat::ENGINE);
    auto* answer = rnative->mutable_body()->mutable_engine();
    answer->set_api(nat::module::engine::ZV_ENGINE_GetModelToolsVersion);
    const int32_t status = 0;
    answer->add_args(&status, sizeof status);
    quil::response::Payload rback;
    ASSERT_TRUE(decode(encode(reply), rback));
    const auto& a = rback.body().native().body().engine();
    EXPECT_EQ(a.api(), nat::module::engine::ZV_ENGINE_GetModelToolsVersion);
    ASSERT_EQ(a.args_size(), 1);
    EXPECT_EQ(a.args(0), std::string(4, '\0'));
  }
}

// A string that is not UTF-8 deep in a package fails the decoding of the whole
// package.
TEST(schema_envelope, invalid_text_fails_the_package) {
  quil::request::Payload p;
  auto* control = p.mutable_body()->mutable_runtime()->mutable_body()->mutable_system()->mutable_body()->mutable_control();
  control->set_cmd(quil::runtime::system::SHELL);
  // Serialising invalid text only logs; the bytes still go out.
  control->mutable_shell()->set_cmd(bytes({'l', 0xFF}));
  const std::string wire = p.SerializeAsString();
  quil::request::Payload back;
  EXPECT_FALSE(decode(wire, back));
}

TEST(schema_envelope, type_names) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {quil::Version().GetTypeName(), "quil.Version"},
      {quil::Environment().GetTypeName(), "quil.Environment"},
      {quil::request::Payload().GetTypeName(), "quil.request.Payload"},
      {quil::response::Tail().GetTypeName(), "quil.response.Tail"},
      {quil::runtime::request::Body().GetTypeName(), "quil.runtime.request.Body"},
      {quil::runtime::response::Payload().GetTypeName(), "quil.runtime.response.Payload"},
      {quil::runtime::memory::request::Body().GetTypeName(), "quil.runtime.memory.request.Body"},
      {quil::runtime::system::request::Shell().GetTypeName(), "quil.runtime.system.request.Shell"},
      {quil::runtime::engine::IoDesc().GetTypeName(), "quil.runtime.engine.IoDesc"},
      {quil::runtime::p2p::response::BandWidthTestResult().GetTypeName(),
       "quil.runtime.p2p.response.BandWidthTestResult"},
      {quil::native::request::Head().GetTypeName(), "quil.native.request.Head"},
      {quil::native::module::ivps::Request().GetTypeName(), "quil.native.module.ivps.Request"},
      {quil::native::module::dmadim::Response().GetTypeName(), "quil.native.module.dmadim.Response"},
  };
  for (const auto& [name, expected] : names) EXPECT_EQ(name, expected);
}

}  // namespace
