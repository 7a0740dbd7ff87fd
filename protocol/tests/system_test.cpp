// Runtime system service messages: alive, latency, log dump and control.
#include "protocol/runtime/system/request.pb.h"
#include "protocol/runtime/system/response.pb.h"
#include "wire.hpp"

namespace {

using namespace quil::schema_test;
namespace sys = quil::runtime::system;
namespace req = quil::runtime::system::request;
namespace rsp = quil::runtime::system::response;

const std::string kMinus1 = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});

TEST(schema_system, request_wire) {
  run_cases({
      golden<req::Payload>(
          "alive probe", bytes({0x0A, 0x00, 0x12, 0x02, 0x0A, 0x00}),
          [](req::Payload& p) {
            p.mutable_head()->set_module(sys::Alive);
            p.mutable_body()->mutable_alive();
          },
          [](const req::Payload& p) {
            EXPECT_EQ(p.head().module(), sys::Alive);
            EXPECT_TRUE(p.body().has_alive());
            EXPECT_FALSE(p.body().has_latency() || p.body().has_log() || p.body().has_control());
          }),
      golden<req::Payload>(
          "CREATE_CONTEXT for context 0",
          bytes({0x0A, 0x02, 0x08, 0x03, 0x12, 0x08, 0x22, 0x06, 0x10, 0x05, 0x18, 0x06, 0x20, 0x00}),
          [](req::Payload& p) {
            p.mutable_head()->set_module(sys::Control);
            auto* c = p.mutable_body()->mutable_control();
            c->set_cmd(sys::CREATE_CONTEXT);
            c->set_pid(5);
            c->set_tid(6);
            c->set_context(0);
          },
          [](const req::Payload& p) {
            const auto& c = p.body().control();
            EXPECT_EQ(c.cmd(), sys::CREATE_CONTEXT);
            EXPECT_TRUE(c.has_pid() && c.has_tid() && c.has_context());
            EXPECT_EQ(c.pid(), 5u);
            EXPECT_EQ(c.tid(), 6u);
            EXPECT_EQ(c.context(), 0u);
            EXPECT_FALSE(c.has_shell());
          }),
      golden<req::Control>(
          "DESTROY_CONTEXT", bytes({0x08, 0x01, 0x10, 0x05, 0x18, 0x06, 0x20, 0x09}),
          [](req::Control& c) {
            c.set_cmd(sys::DESTROY_CONTEXT);
            c.set_pid(5);
            c.set_tid(6);
            c.set_context(9);
          },
          [](const req::Control& c) {
            EXPECT_EQ(c.cmd(), sys::DESTROY_CONTEXT);
            EXPECT_EQ(c.context(), 9u);
          }),
      golden<req::Control>(
          "SHELL without arguments carries only cmd", bytes({0x08, 0x02, 0x2A, 0x04, 0x0A, 0x02, 'l', 's'}),
          [](req::Control& c) {
            c.set_cmd(sys::SHELL);
            c.mutable_shell()->set_cmd("ls");
          },
          [](const req::Control& c) {
            EXPECT_TRUE(c.has_shell());
            EXPECT_EQ(c.shell().cmd(), "ls");
            EXPECT_EQ(c.shell().args_size(), 0);
            EXPECT_FALSE(c.has_pid() || c.has_tid() || c.has_context());
          }),
      golden<req::Shell>(
          "SHELL arguments keep their order",
          bytes({0x0A, 0x02, 'l', 's', 0x12, 0x02, '-', 'l', 0x12, 0x04, '/', 't', 'm', 'p'}),
          [](req::Shell& s) {
            s.set_cmd("ls");
            s.add_args("-l");
            s.add_args("/tmp");
          },
          [](const req::Shell& s) {
            ASSERT_EQ(s.args_size(), 2);
            EXPECT_EQ(s.args(0), "-l");
            EXPECT_EQ(s.args(1), "/tmp");
          }),
      golden<req::Payload>(
          "latency probe with empty data", bytes({0x0A, 0x02, 0x08, 0x01, 0x12, 0x02, 0x12, 0x00}),
          [](req::Payload& p) {
            p.mutable_head()->set_module(sys::Latency);
            p.mutable_body()->mutable_latency()->set_data("");
          },
          [](const req::Payload& p) {
            EXPECT_TRUE(p.body().has_latency());
            EXPECT_TRUE(p.body().latency().data().empty());
          }),
      golden<req::Latency>("latency data is raw bytes", bytes({0x0A, 0x04, 0x00, 0xFF, 0x80, 0xC3}),
                           [](req::Latency& l) { l.set_data(bytes({0x00, 0xFF, 0x80, 0xC3})); },
                           [](const req::Latency& l) { EXPECT_EQ(l.data(), bytes({0x00, 0xFF, 0x80, 0xC3})); }),
      golden<req::Payload>(
          "log dump of daemon, worker, system and kernel logs",
          bytes({0x0A, 0x02, 0x08, 0x02, 0x12, 0x06, 0x1A, 0x04, 0x08, 0x33, 0x10, 0x07}),
          [](req::Payload& p) {
            p.mutable_head()->set_module(sys::Log);
            p.mutable_body()->mutable_log()->set_type(0x33);
            p.mutable_body()->mutable_log()->set_flag(7);
          },
          [](const req::Payload& p) {
            EXPECT_EQ(p.body().log().type(), 0x33u);
            EXPECT_EQ(p.body().log().flag(), 7u);
          }),
      golden<req::Body>(
          "members are written in field order", bytes({0x0A, 0x00, 0x22, 0x00}),
          [](req::Body& b) {
            b.mutable_control();
            b.mutable_alive();
          },
          [](const req::Body& b) { EXPECT_TRUE(b.has_alive() && b.has_control()); }),
      decoded<req::Control>("DESTROY_CONTEXT without tid still parses", bytes({0x08, 0x01, 0x10, 0x05, 0x20, 0x02}),
                            [](const req::Control& c) {
                              EXPECT_TRUE(c.has_pid());
                              EXPECT_FALSE(c.has_tid());
                              EXPECT_TRUE(c.has_context());
                            }),
      decoded<req::Head>("module outside the enum is kept", bytes({0x08, 0x09}),
                         [](const req::Head& h) { EXPECT_EQ(static_cast<int>(h.module()), 9); }),
      decoded<req::Control>("negative command is a ten-byte varint", cat({bytes({0x08}), kMinus1}),
                            [](const req::Control& c) { EXPECT_EQ(static_cast<int>(c.cmd()), -1); }),
      rejected<req::Shell>("command text that is not UTF-8", bytes({0x0A, 0x01, 0xFF})),
      rejected<req::Shell>("argument text that is not UTF-8", bytes({0x12, 0x02, 0xC3, 0x28})),
  });
}

TEST(schema_system, response_wire) {
  run_cases({
      golden<rsp::Payload>(
          "SHELL reply with output ok",
          bytes({0x0A, 0x02, 0x08, 0x03, 0x12, 0x0A, 0x22, 0x08, 0x08, 0x02, 0x2A, 0x04, 0x12, 0x02, 'o', 'k'}),
          [](rsp::Payload& p) {
            p.mutable_head()->set_module(sys::Control);
            auto* c = p.mutable_body()->mutable_control();
            c->set_cmd(sys::SHELL);
            c->mutable_shell()->set_status(0);
            c->mutable_shell()->set_output("ok");
          },
          [](const rsp::Payload& p) {
            const auto& c = p.body().control();
            EXPECT_EQ(c.cmd(), sys::SHELL);
            EXPECT_TRUE(c.has_shell());
            EXPECT_EQ(c.shell().status(), 0);
            EXPECT_EQ(c.shell().output(), "ok");
            EXPECT_FALSE(c.has_pid() || c.has_tid() || c.has_context());
          }),
      golden<rsp::Shell>("SHELL status -1 is sign-extended", cat({bytes({0x08}), kMinus1}),
                         [](rsp::Shell& s) { s.set_status(-1); },
                         [](const rsp::Shell& s) { EXPECT_EQ(s.status(), -1); }),
      // Card output is not always UTF-8 (binary tools, truncated multibyte
      // text); it must reach the host intact.
      golden<rsp::Shell>("SHELL output that is not UTF-8 decodes", bytes({0x12, 0x04, 0xFF, 0xFE, 0x00, 0xC3}),
                         [](rsp::Shell& s) { s.set_output(bytes({0xFF, 0xFE, 0x00, 0xC3})); },
                         [](const rsp::Shell& s) { EXPECT_EQ(s.output(), bytes({0xFF, 0xFE, 0x00, 0xC3})); }),
      golden<rsp::Control>(
          "CREATE_CONTEXT reply for context 0", bytes({0x10, 0x64, 0x18, 0x65, 0x20, 0x00}),
          [](rsp::Control& c) {
            c.set_cmd(sys::CREATE_CONTEXT);
            c.set_pid(100);
            c.set_tid(101);
            c.set_context(0);
          },
          [](const rsp::Control& c) {
            EXPECT_TRUE(c.has_pid() && c.has_tid() && c.has_context());
            EXPECT_EQ(c.context(), 0u);
          }),
      golden<rsp::Log>(
          "log reply with a binary archive",
          cat({bytes({0x0A, 0x0A}), "failed.txt", bytes({0x12, 0x04, 0x1F, 0x8B, 0x00, 0xFF})}),
          [](rsp::Log& l) {
            l.set_name("failed.txt");
            l.set_content(bytes({0x1F, 0x8B, 0x00, 0xFF}));
          },
          [](const rsp::Log& l) {
            EXPECT_EQ(l.name(), "failed.txt");
            EXPECT_EQ(l.content(), bytes({0x1F, 0x8B, 0x00, 0xFF}));
          }),
      golden<rsp::Payload>(
          "latency echo", bytes({0x0A, 0x02, 0x08, 0x01, 0x12, 0x05, 0x12, 0x03, 0x0A, 0x01, 0x00}),
          [](rsp::Payload& p) {
            p.mutable_head()->set_module(sys::Latency);
            p.mutable_body()->mutable_latency()->set_data(std::string(1, '\0'));
          },
          [](const rsp::Payload& p) { EXPECT_EQ(p.body().latency().data(), std::string(1, '\0')); }),
      golden<rsp::Payload>(
          "alive reply", bytes({0x0A, 0x00, 0x12, 0x02, 0x0A, 0x00}),
          [](rsp::Payload& p) {
            p.mutable_head();
            p.mutable_body()->mutable_alive();
          },
          [](const rsp::Payload& p) { EXPECT_TRUE(p.body().has_alive()); }),
      rejected<rsp::Log>("archive name that is not UTF-8", bytes({0x0A, 0x01, 0xC3})),
  });
}

}  // namespace
