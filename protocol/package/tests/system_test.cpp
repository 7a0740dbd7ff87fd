#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/control.hpp"
#include "runtime/latency.hpp"
#include "runtime/log.hpp"
#include "runtime/memory.hpp"
#include "runtime/system.hpp"
#include "runtime_util.hpp"

using quil::pkg::runtime::system::command;
using quil::pkg::runtime::system::module;
using namespace quil_test;
namespace host = quil::pkg::host;
namespace device = quil::pkg::device;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new log_environment);

constexpr uint32_t latency_type = 0x00010000u, log_type = 0x00020000u, control_type = 0x00030000u;

template <class Request>
bytes encode(const Request& req, uint32_t type, uint64_t seq = 1) {
    unsigned size = 0;
    const uint8_t* frame = req.encode(make_head(type, seq), size);
    EXPECT_NE(frame, nullptr);
    return to_bytes(frame, size);
}

// The card's reply, encoded under the head of the frame it answers.
template <class Request>
bytes answer(const Request& req, const bytes& frame) {
    unsigned size = 0;
    const uint8_t* reply = req.encode(head_of(frame), size);
    EXPECT_NE(reply, nullptr);
    EXPECT_EQ(std::memcmp(reply, frame.data(), sizeof(quil::pkg::head)), 0);
    return to_bytes(reply, size);
}

// The system envelope of a frame in either direction, as bytes.
bytes system_bytes_to_card(const bytes& frame) {
    return to_bytes(parse_top<quil::request::Payload>(frame).body().runtime().body().system().SerializeAsString());
}
bytes system_bytes_to_host(const bytes& frame) {
    return to_bytes(parse_top<quil::response::Payload>(frame).body().runtime().body().system().SerializeAsString());
}

// One exchange: the host's request, the card's reading of it and its answer, the host's
// reading of the answer.
struct loop_case {
    const char* name;
    std::function<bytes()> host_send;
    std::function<bytes(const bytes&)> card_answer;
    std::function<void(const bytes&)> host_read;
};

const std::string binary("a\0b\xff\x01", 5);

std::vector<loop_case> loop_cases() {
    return {
        {"latency bytes",
         [] {
             host::latency_request req;
             EXPECT_TRUE(req.set_latency_data(binary.data(), binary.size()));
             EXPECT_EQ(req.get_module(), module::LATENCY);
             return encode(req, latency_type);
         },
         [](const bytes& frame) {
             device::latency_response resp;
             EXPECT_TRUE(decode(resp, frame));
             EXPECT_EQ(resp.get_module(), module::LATENCY);
             size_t size = 0;
             const void* data = resp.get_latency_data(size);
             EXPECT_EQ(std::string(static_cast<const char*>(data), size), binary);
             device::latency_request reply;
             EXPECT_TRUE(reply.set_latency_data(data, static_cast<unsigned>(size)));
             return answer(reply, frame);
         },
         [](const bytes& reply) {
             host::latency_response resp;
             ASSERT_TRUE(decode(resp, reply));
             EXPECT_EQ(resp.get_latency_data(), binary);
         }},
        {"latency empty",
         [] {
             host::latency_request req;
             EXPECT_TRUE(req.set_latency_data(nullptr, 0));
             const bytes frame = encode(req, latency_type);
             EXPECT_EQ(system_bytes_to_card(frame), (bytes{0x0A, 0x02, 0x08, 0x01, 0x12, 0x02, 0x12, 0x00}));
             return frame;
         },
         [](const bytes& frame) {
             device::latency_response resp;
             EXPECT_TRUE(decode(resp, frame));
             EXPECT_EQ(resp.get_latency_data(), "");
             device::latency_request reply;
             EXPECT_TRUE(reply.set_latency_data(resp.get_latency_data()));
             return answer(reply, frame);
         },
         [](const bytes& reply) {
             host::latency_response resp;
             ASSERT_TRUE(decode(resp, reply));
             size_t size = 9;
             resp.get_latency_data(size);
             EXPECT_EQ(size, 0u);
         }},
        {"log archive",
         [] {
             host::log_request req;
             req.set_type(1 | 2 | 32);
             req.set_flag(7);
             return encode(req, log_type);
         },
         [](const bytes& frame) {
             device::log_response resp;
             EXPECT_TRUE(decode(resp, frame));
             EXPECT_EQ(resp.get_module(), module::LOG);
             EXPECT_EQ(resp.get_type(), 35u);
             EXPECT_EQ(resp.get_flag(), 7u);
             device::log_request reply;
             EXPECT_TRUE(reply.set_name("log_20240102030405.tar.gz"));
             EXPECT_TRUE(reply.set_content(binary.data(), static_cast<unsigned>(binary.size())));
             return answer(reply, frame);
         },
         [](const bytes& reply) {
             host::log_response resp;
             ASSERT_TRUE(decode(resp, reply));
             EXPECT_EQ(resp.get_name(), "log_20240102030405.tar.gz");
             EXPECT_EQ(resp.get_content(), binary);
             size_t size = 0;
             const void* data = resp.get_content(size);
             EXPECT_EQ(std::string(static_cast<const char*>(data), size), binary);
         }},
        {"log failed",
         [] {
             host::log_request req;
             req.set_type(4);
             return encode(req, log_type);
         },
         [](const bytes& frame) {
             device::log_response resp;
             EXPECT_TRUE(decode(resp, frame));
             EXPECT_EQ(resp.get_type(), 4u);
             EXPECT_EQ(resp.get_flag(), 0u);
             device::log_request reply;
             EXPECT_TRUE(reply.set_name("failed.txt"));
             EXPECT_TRUE(reply.set_content(std::string("no log chosen")));
             return answer(reply, frame);
         },
         [](const bytes& reply) {
             host::log_response resp;
             ASSERT_TRUE(decode(resp, reply));
             EXPECT_EQ(resp.get_name(), "failed.txt");
             EXPECT_EQ(resp.get_content(), "no log chosen");
         }},
        {"create context 0",
         [] {
             host::control_request req;
             req.create_context(5, 6, 0);
             EXPECT_EQ(req.get_cmd(), command::CREATE_CONTEXT);
             const bytes frame = encode(req, control_type);
             EXPECT_EQ(system_bytes_to_card(frame), (bytes{0x0A, 0x02, 0x08, 0x03, 0x12, 0x08, 0x22, 0x06, 0x10, 0x05,
                                                           0x18, 0x06, 0x20, 0x00}));
             return frame;
         },
         [](const bytes& frame) {
             device::control_response resp;
             EXPECT_TRUE(decode(resp, frame));
             EXPECT_EQ(resp.get_cmd(), command::CREATE_CONTEXT);
             EXPECT_EQ(resp.get_pid(), 5u);
             EXPECT_EQ(resp.get_tid(), 6u);
             EXPECT_EQ(resp.get_context(), 0u);
             EXPECT_EQ(resp.get_shell_cmd(), "");
             EXPECT_TRUE(resp.get_shell_args().empty());
             device::control_request reply;
             reply.create_context(100, 101, resp.get_context());
             return answer(reply, frame);
         },
         [](const bytes& reply) {
             host::control_response resp;
             ASSERT_TRUE(decode(resp, reply));
             EXPECT_EQ(resp.get_cmd(), command::CREATE_CONTEXT);
             EXPECT_EQ(resp.get_pid(), 100u);
             EXPECT_EQ(resp.get_tid(), 101u);
             EXPECT_EQ(resp.get_context(), 0u);
             EXPECT_EQ(resp.get_shell_cmd_status(), 0);
             EXPECT_EQ(resp.get_shell_cmd_output(), "");
         }},
        {"destroy context",
         [] {
             host::control_request req;
             req.destroy_context(1, 2, 3);
             return encode(req, control_type);
         },
         [](const bytes& frame) {
             device::control_response resp;
             EXPECT_TRUE(decode(resp, frame));
             EXPECT_EQ(resp.get_cmd(), command::DESTROY_CONTEXT);
             EXPECT_EQ(resp.get_context(), 3u);
             device::control_request reply;
             reply.destroy_context(9, 8, resp.get_context());
             EXPECT_EQ(reply.get_cmd(), command::DESTROY_CONTEXT);
             return answer(reply, frame);
         },
         [](const bytes& reply) {
             host::control_response resp;
             ASSERT_TRUE(decode(resp, reply));
             EXPECT_EQ(resp.get_cmd(), command::DESTROY_CONTEXT);
             EXPECT_EQ(resp.get_context(), 3u);
         }},
        {"shell with arguments",
         [] {
             host::control_request req;
             const char* const args[] = {"-l", "/tmp", ""};
             EXPECT_TRUE(req.set_shell_cmd("ls", args, 3));
             EXPECT_EQ(req.get_cmd(), command::SHELL);
             return encode(req, control_type);
         },
         [](const bytes& frame) {
             device::control_response resp;
             EXPECT_TRUE(decode(resp, frame));
             EXPECT_EQ(resp.get_cmd(), command::SHELL);
             EXPECT_EQ(resp.get_shell_cmd(), "ls");
             EXPECT_EQ(resp.get_shell_args(), (std::vector<std::string>{"-l", "/tmp", ""}));
             EXPECT_EQ(resp.get_pid(), 0u);
             device::control_request reply;
             EXPECT_TRUE(reply.set_shell_cmd_output(0, "ok"));
             const bytes out = answer(reply, frame);
             EXPECT_EQ(system_bytes_to_host(out), (bytes{0x0A, 0x02, 0x08, 0x03, 0x12, 0x0A, 0x22, 0x08, 0x08, 0x02,
                                                         0x2A, 0x04, 0x12, 0x02, 0x6F, 0x6B}));
             return out;
         },
         [](const bytes& reply) {
             host::control_response resp;
             ASSERT_TRUE(decode(resp, reply));
             EXPECT_EQ(resp.get_cmd(), command::SHELL);
             EXPECT_EQ(resp.get_shell_cmd_status(), 0);
             EXPECT_EQ(resp.get_shell_cmd_output(), "ok");
         }},
        {"shell without arguments, failing, raw output",
         [] {
             host::control_request req;
             EXPECT_TRUE(req.set_shell_cmd("false", nullptr, 0));
             return encode(req, control_type);
         },
         [](const bytes& frame) {
             device::control_response resp;
             EXPECT_TRUE(decode(resp, frame));
             EXPECT_EQ(resp.get_shell_cmd(), "false");
             EXPECT_TRUE(resp.get_shell_args().empty());
             device::control_request reply;
             EXPECT_TRUE(reply.set_shell_cmd_output(-1, "\xff\xfe"));  // not UTF-8
             const bytes out = answer(reply, frame);
             const bytes sys = system_bytes_to_host(out);
             const bytes status = {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
             EXPECT_NE(std::search(sys.begin(), sys.end(), status.begin(), status.end()), sys.end());
             return out;
         },
         [](const bytes& reply) {
             host::control_response resp;
             ASSERT_TRUE(decode(resp, reply));
             EXPECT_EQ(resp.get_shell_cmd_status(), -1);
             EXPECT_EQ(resp.get_shell_cmd_output(), "\xff\xfe");
         }},
        {"shell with null output",
         [] {
             host::control_request req;
             EXPECT_TRUE(req.set_shell_cmd("true", nullptr, 0));
             return encode(req, control_type);
         },
         [](const bytes& frame) {
             device::control_request reply;
             EXPECT_TRUE(reply.set_shell_cmd_output(0, nullptr));
             return answer(reply, frame);
         },
         [](const bytes& reply) {
             host::control_response resp;
             ASSERT_TRUE(decode(resp, reply));
             EXPECT_EQ(resp.get_cmd(), command::SHELL);
             EXPECT_EQ(resp.get_shell_cmd_status(), 0);
             EXPECT_EQ(resp.get_shell_cmd_output(), "");
         }},
    };
}

}  // namespace

// Host encode -> card decode -> card reply under the received head -> host decode.
TEST(pkg_system_loop, every_module_host_to_card_and_back) {
    for (const auto& c : loop_cases()) {
        SCOPED_TRACE(c.name);
        const bytes frame = c.host_send();
        ASSERT_FALSE(frame.empty());
        const bytes reply = c.card_answer(frame);
        ASSERT_FALSE(reply.empty());
        c.host_read(reply);
    }
}

// The system root alone: no module selected reads as ALIVE on the card; select writes 0 for
// ALIVE and an empty member.
TEST(pkg_system_root, alive_and_select) {
    host::system_request none;
    EXPECT_EQ(none.get_module(), module::ALIVE);
    const bytes frame = encode(none, 0);
    EXPECT_EQ(system_bytes_to_card(frame), (bytes{0x0A, 0x00, 0x12, 0x00}));
    device::system_response card;
    ASSERT_TRUE(decode(card, frame));
    EXPECT_EQ(card.get_module(), module::ALIVE);
    ASSERT_NE(card.get_payload(), nullptr);

    host::system_request alive;
    ASSERT_NE(alive.select(module::ALIVE), nullptr);
    EXPECT_EQ(system_bytes_to_card(encode(alive, 0)), (bytes{0x0A, 0x00, 0x12, 0x02, 0x0A, 0x00}));

    device::system_request reply;
    ASSERT_NE(reply.select(module::LOG), nullptr);
    host::system_response host_resp;
    ASSERT_TRUE(decode(host_resp, answer(reply, frame)));
    EXPECT_EQ(host_resp.get_module(), module::LOG);
    EXPECT_TRUE(host_resp.get_payload()->body().has_log());
    // through the package root too, the payload is the system envelope, not the runtime one
    const host::response& root = host_resp;
    EXPECT_EQ(root.get_payload(), host_resp.get_payload());
    EXPECT_NE(root.get_payload(), static_cast<const void*>(host_resp.get_runtime_payload()));
}

TEST(pkg_system_root, select_unknown_keeps_envelope) {
    host::system_request req;
    ASSERT_NE(req.select(module::LOG), nullptr);
    const bytes before = system_bytes_to_card(encode(req, 0));
    for (const int value : {4, -1, 7}) {
        SCOPED_TRACE(value);
        log_capture::mark();
        stderr_capture err;
        EXPECT_EQ(req.select(static_cast<module>(value)), nullptr);
        EXPECT_NE(err.take().find("[assert][select][" ), std::string::npos);
        EXPECT_TRUE(log_capture::wait_for("[package][select]["));
        EXPECT_TRUE(log_capture::wait_for("]: unknown system module " + std::to_string(value)));
    }
    EXPECT_EQ(req.get_module(), module::LOG);
    EXPECT_EQ(system_bytes_to_card(encode(req, 0)), before);
}

namespace {

// System envelopes the roots refuse, as crafted by a peer.
struct root_case {
    const char* name;
    int runtime_module;
    int system_module;                 // -1: no system head
    bool body, latency, log;
    const char* host_log;              // what the host logs; null: nothing
    const char* card_log;              // what the card logs; null: nothing
    const char* assert_text;           // null: no assert line
    module after;                      // the module the refused decode leaves
};

const root_case root_cases[] = {
    {"memory package", 1, 0, true, false, false, "]: current module 1 is not system module",
     "]: current module 1 is not system module", "current module 1 is not system module", module::CONTROL},
    {"log named, latency sent", 0, 2, true, true, false, nullptr, nullptr, nullptr, module::LOG},
    {"module 7", 0, 7, true, true, true, "]: unknown system module 7", "]: unknown system module 7",
     "unknown system module 7", module::CONTROL},
    {"no system head", 0, -1, true, true, false,
     "]: check system response payload fail, has head false has body true", nullptr, nullptr, module::CONTROL},
    {"no system body", 0, 1, false, false, false,
     "]: check system response payload fail, has head true has body false", nullptr, nullptr, module::CONTROL},
};

template <class Runtime>
void fill(Runtime* rt, const root_case& c) {
    rt->mutable_head()->set_module(static_cast<quil::runtime::Module>(c.runtime_module));
    if (c.runtime_module == 1) {
        rt->mutable_body()->mutable_memory()->mutable_head();
        rt->mutable_body()->mutable_memory()->mutable_body()->set_addr(1);
        return;
    }
    auto* sys = rt->mutable_body()->mutable_system();
    if (c.system_module >= 0)
        sys->mutable_head()->set_module(static_cast<quil::runtime::system::Module>(c.system_module));
    if (c.body)
        sys->mutable_body();
    if (c.latency)
        sys->mutable_body()->mutable_latency();
    if (c.log)
        sys->mutable_body()->mutable_log();
}

template <class Response, class Top>
void check_root_rejections(bool host_side) {
    Response resp;
    // a good frame first: a refused one keeps the module of the last head that named one, and
    // leaves nothing to read
    const bytes good = frame_of(make_head(0), craft<Top>(0, [](auto* rt) {
                                    auto* sys = rt->mutable_body()->mutable_system();
                                    sys->mutable_head()->set_module(quil::runtime::system::Control);
                                    sys->mutable_body()->mutable_control();
                                }));
    for (const auto& c : root_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(decode(resp, good));
        EXPECT_EQ(resp.get_module(), module::CONTROL);
        const bytes frame = frame_of(make_head(0), craft<Top>(0, [&](auto* rt) { fill(rt, c); }));
        log_capture::mark();
        stderr_capture err;
        EXPECT_FALSE(decode(resp, frame));
        const std::string text = err.take();
        const std::string lines = package_lines_since_mark();
        EXPECT_EQ(resp.get_module(), c.after);
        EXPECT_EQ(resp.get_payload(), nullptr);
        const char* expected = host_side ? c.host_log : c.card_log;
        if (expected == nullptr) {
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_NE(lines.find(expected), std::string::npos) << lines;
        }
        if (c.assert_text == nullptr) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.assert_text), std::string::npos) << text;
        }
    }
}

}  // namespace

TEST(pkg_system_root, host_rejections) {
    check_root_rejections<host::system_response, quil::response::Payload>(true);
}
TEST(pkg_system_root, card_rejections) {
    check_root_rejections<device::system_response, quil::request::Payload>(false);
}

TEST(pkg_system_root, move_after_decode) {
    host::log_request req;
    req.set_type(2);
    const bytes frame = encode(req, log_type);
    device::system_response target;
    {
        device::system_response source;
        ASSERT_TRUE(decode(source, frame));
        device::system_response middle(std::move(source));
        target = std::move(middle);
    }
    EXPECT_EQ(target.get_module(), module::LOG);
    ASSERT_NE(target.get_payload(), nullptr);
    EXPECT_EQ(target.get_payload()->body().log().type(), 2u);
}

// The recorded module: UNKNOWN until a head names one, then kept by decodes that fail, the
// runtime decode of a cut frame included; the binding goes with every failure.
TEST(pkg_system_root, module_of_the_last_named_head) {
    host::log_request req;
    req.set_type(2);
    const bytes frame = encode(req, log_type);
    const bytes cut(frame.begin(), frame.begin() + static_cast<long>(frame.size() / 2));
    device::system_response resp;
    stderr_capture err;
    EXPECT_FALSE(decode(resp, cut));
    EXPECT_EQ(resp.get_module(), module::UNKNOWN);
    ASSERT_TRUE(decode(resp, frame));
    EXPECT_EQ(resp.get_module(), module::LOG);
    EXPECT_FALSE(decode(resp, cut));
    EXPECT_EQ(resp.get_module(), module::LOG);
    EXPECT_EQ(resp.get_payload(), nullptr);
    (void)err.take();
}

// A member class refuses a valid package of another system module.
TEST(pkg_system_member, wrong_module_is_refused) {
    device::latency_request latency;
    EXPECT_TRUE(latency.set_latency_data(std::string("x")));
    const bytes latency_reply = encode(latency, latency_type);
    device::log_request log;
    const bytes log_reply = encode(log, log_type);

    const struct {
        const char* name;
        std::function<bool()> decode_it;
        const char* text;
    } cases[] = {
        {"log reads latency", [&] { return host::log_response().decode(latency_reply.data(), latency_reply.size()); },
         "current module 1 is not log module"},
        {"latency reads log", [&] { return host::latency_response().decode(log_reply.data(), log_reply.size()); },
         "current module 2 is not latency module"},
        {"control reads log", [&] { return host::control_response().decode(log_reply.data(), log_reply.size()); },
         "current module 2 is not control module"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture::mark();
        stderr_capture err;
        EXPECT_FALSE(c.decode_it());
        const std::string text = err.take();
        EXPECT_NE(text.find(std::string("[assert][select][")), std::string::npos) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_TRUE(log_capture::wait_for("[package][select]["));
        EXPECT_TRUE(log_capture::wait_for(std::string("]: ") + c.text));
    }

    // a refused decode leaves nothing to read of an earlier good one; the module is the one the
    // refused package named
    host::latency_response resp;
    ASSERT_TRUE(decode(resp, latency_reply));
    EXPECT_EQ(resp.get_latency_data(), "x");
    EXPECT_FALSE(decode(resp, log_reply));
    EXPECT_EQ(resp.get_latency_data(), "");
    EXPECT_EQ(resp.get_payload(), nullptr);
    EXPECT_EQ(resp.get_module(), module::LOG);
}

namespace {

// Control members crafted field by field, for the command check of both sides.
struct control_case {
    const char* name;
    int cmd;
    bool pid, tid, context, shell;
    bool pass;
    const char* unknown_number;  // the unknown-command line and assert line show it, when expected
};

const control_case control_cases[] = {
    {"context 0 present", 0, true, true, true, false, true, nullptr},
    {"create without tid", 0, true, false, true, false, false, nullptr},
    {"destroy without context", 1, true, true, false, false, false, nullptr},
    {"destroy with everything", 1, true, true, true, true, true, nullptr},
    {"shell without shell", 2, true, true, true, false, false, nullptr},
    {"shell with empty shell", 2, false, false, false, true, true, nullptr},
    {"command 5", 5, true, true, true, true, false, "5"},
    {"command -2", -2, true, true, true, true, false, "-2"},
};

template <class Top>
bytes control_frame(const control_case& c) {
    return frame_of(make_head(control_type), craft<Top>(0, [&](auto* rt) {
                        auto* sys = rt->mutable_body()->mutable_system();
                        sys->mutable_head()->set_module(quil::runtime::system::Control);
                        auto* control = sys->mutable_body()->mutable_control();
                        control->set_cmd(static_cast<quil::runtime::system::Command>(c.cmd));
                        if (c.pid)
                            control->set_pid(0);
                        if (c.tid)
                            control->set_tid(0);
                        if (c.context)
                            control->set_context(0);
                        if (c.shell)
                            control->mutable_shell();
                    }));
}

template <class Response, class Top>
void check_control_cases() {
    for (const auto& c : control_cases) {
        SCOPED_TRACE(c.name);
        Response resp;
        log_capture::mark();
        stderr_capture err;
        EXPECT_EQ(decode(resp, control_frame<Top>(c)), c.pass);
        const std::string text = err.take();
        const std::string lines = package_lines_since_mark();
        if (c.pass) {
            EXPECT_EQ(lines, "");
            EXPECT_EQ(static_cast<int>(resp.get_cmd()), c.cmd);
            EXPECT_EQ(resp.get_module(), module::CONTROL);
            continue;
        }
        EXPECT_EQ(resp.get_cmd(), command::UNKNOWN);
        EXPECT_EQ(resp.get_module(), module::CONTROL);  // the head named it; the member failed
        EXPECT_NE(lines.find("[package][check_payload]["), std::string::npos) << lines;
        EXPECT_NE(lines.find("]: check system control payload fail"), std::string::npos) << lines;
        if (c.unknown_number != nullptr) {
            EXPECT_NE(lines.find(std::string("]: unknown system control command ") + c.unknown_number),
                      std::string::npos)
                << lines;
            EXPECT_NE(text.find(std::string("[assert][check_payload][")), std::string::npos) << text;
            EXPECT_NE(text.find(std::string("unknown system control comman ") + c.unknown_number), std::string::npos)
                << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

}  // namespace

TEST(pkg_system_control, card_command_check) { check_control_cases<device::control_response, quil::request::Payload>(); }
TEST(pkg_system_control, host_command_check) { check_control_cases<host::control_response, quil::response::Payload>(); }

TEST(pkg_system_control, shell_setter) {
    host::control_request req;
    const char* const first[] = {"a", "b", "c"};
    ASSERT_TRUE(req.set_shell_cmd("echo", first, 3));
    const char* const second[] = {"z"};
    ASSERT_TRUE(req.set_shell_cmd("printf", second, 1));

    const char* const with_null[] = {"x", nullptr};
    const struct {
        const char* name;
        const char* cmd;
        const char* const* args;
        size_t count;
    } refusals[] = {
        {"null command", nullptr, second, 1},
        {"null argument list", "rm", nullptr, 2},
        {"null argument", "rm", with_null, 2},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        log_capture::mark();
        EXPECT_FALSE(req.set_shell_cmd(r.cmd, r.args, r.count));
        EXPECT_TRUE(log_capture::wait_for("[package][set_shell_cmd]["));
        EXPECT_TRUE(log_capture::wait_for("set_shell_cmd refused: "));
        EXPECT_EQ(req.get_cmd(), command::SHELL);
    }

    // only the second call's command and arguments travel; the refusals changed nothing
    device::control_response card;
    ASSERT_TRUE(decode(card, encode(req, control_type)));
    EXPECT_EQ(card.get_shell_cmd(), "printf");
    EXPECT_EQ(card.get_shell_args(), (std::vector<std::string>{"z"}));

    // a refused first call still leaves a SHELL command with an (empty) shell
    host::control_request fresh;
    EXPECT_FALSE(fresh.set_shell_cmd(nullptr, nullptr, 0));
    ASSERT_TRUE(decode(card, encode(fresh, control_type)));
    EXPECT_EQ(card.get_cmd(), command::SHELL);
    EXPECT_EQ(card.get_shell_cmd(), "");

    // a context command after a shell command leaves the shell on the wire
    host::control_request both;
    ASSERT_TRUE(both.set_shell_cmd("ls", nullptr, 0));
    both.create_context(1, 2, 3);
    ASSERT_TRUE(decode(card, encode(both, control_type)));
    EXPECT_EQ(card.get_cmd(), command::CREATE_CONTEXT);
    EXPECT_EQ(card.get_shell_cmd(), "ls");
}

TEST(pkg_system_member, byte_setters_refuse_null_with_a_count) {
    host::latency_request host_latency;
    ASSERT_TRUE(host_latency.set_latency_data("keep", 4));
    device::latency_request card_latency;
    ASSERT_TRUE(card_latency.set_latency_data(std::string("keep")));
    device::log_request card_log;
    ASSERT_TRUE(card_log.set_content("keep", 4));

    const struct {
        const char* name;
        std::function<bool()> call;
        const char* func;
    } cases[] = {
        {"host latency", [&] { return host_latency.set_latency_data(nullptr, 3); }, "[package][set_latency_data]["},
        {"card latency", [&] { return card_latency.set_latency_data(nullptr, 1u); }, "[package][set_latency_data]["},
        {"card log content", [&] { return card_log.set_content(nullptr, 8); }, "[package][set_content]["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture::mark();
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(log_capture::wait_for(c.func));
    }

    // nothing changed
    device::latency_response card;
    ASSERT_TRUE(decode(card, encode(host_latency, latency_type)));
    EXPECT_EQ(card.get_latency_data(), "keep");
    const bytes frame = encode(host_latency, latency_type);
    host::latency_response host_resp;
    ASSERT_TRUE(decode(host_resp, answer(card_latency, frame)));
    EXPECT_EQ(host_resp.get_latency_data(), "keep");
    host::log_response log_resp;
    ASSERT_TRUE(decode(log_resp, answer(card_log, frame)));
    EXPECT_EQ(log_resp.get_content(), "keep");
}

TEST(pkg_system_control, move_after_decode) {
    device::control_request reply;
    ASSERT_TRUE(reply.set_shell_cmd_output(3, "done"));
    host::control_request req;
    ASSERT_TRUE(req.set_shell_cmd("x", nullptr, 0));
    const bytes answer_frame = answer(reply, encode(req, control_type));

    host::control_response target;
    {
        host::control_response source;
        ASSERT_TRUE(decode(source, answer_frame));
        host::control_response middle(std::move(source));
        target = std::move(middle);
    }
    EXPECT_EQ(target.get_cmd(), command::SHELL);
    EXPECT_EQ(target.get_pid(), 0u);
    EXPECT_EQ(target.get_shell_cmd_status(), 3);
    EXPECT_EQ(target.get_shell_cmd_output(), "done");
    EXPECT_EQ(target.get_module(), module::CONTROL);
}
