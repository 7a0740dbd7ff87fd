// The worker's peer-to-peer service against the card's "/dev/p2p": table, tests, removal, and
// the requests it refuses.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "quil_emu_client.hpp"
#include "quil_p2p_driver.hpp"
#include "runtime/memory.hpp"
#include "runtime/p2p.hpp"
#include "worker_link.hpp"

namespace {

using namespace worker_test;
namespace host = quil::pkg::host;
namespace p2p = quil::pkg::runtime::p2p;
namespace map = quil::emu::p2p;

constexpr uint32_t setup_type = 0x00000300, test_type = 0x00010300, remove_type = 0x00020300;

struct p2p_reply {
    int api = 0x7fff;
    int status = 0x7fff;
    std::vector<p2p::bwt_result> results;
};

p2p_reply p2p_call(session& s, const host::p2p_request& req, uint32_t type) {
    p2p_reply out;
    auto r = s.call(req, type);
    if (!r)
        return out;
    const runtime_status st = runtime_status_of(*r, [](const auto& body, runtime_status& v) {
        if (body.has_p2p())
            v = {body.p2p().head().api(), body.p2p().body().status()};
    });
    out.api = st.api;
    out.status = st.status;
    host::p2p_response rsp;
    if (rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())))
        out.results = rsp.get_bandwidth_test_result();
    return out;
}

long stat(const std::string& key) {
    const std::string text = quil::emu::client::node_control(1, "/dev/p2p", "");
    const size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size() + 1, nullptr, 10);
}

// This card's entry with a window at `window` (the session's head names device 1).
p2p::p2p_config card_one(uint64_t window) {
    return {1, map::pci_of(1, map::dma_regs_phys), map::pci_of(1, map::mbox_phys), window, 1u << 20};
}

// A block of the worker's own card memory; 0 when not allocated.
uint64_t alloc_window(session& s) {
    host::memory_request req;
    req.alloc(1u << 20, 0, false);
    auto r = s.call(req, 0x100);
    host::memory_response rsp;
    if (!r || !rsp.decode(r->bytes.data(), static_cast<unsigned>(r->bytes.size())) || rsp.get_status() != 0)
        return 0;
    return reinterpret_cast<uintptr_t>(rsp.get_addr());
}

host::p2p_request setup_request(const p2p::p2p_config& entry) {
    host::p2p_request req;
    req.setup_p2p_config(&entry, 1);
    return req;
}

host::p2p_request test_request(std::vector<p2p::bwt_config> targets, int timeout = 2500) {
    host::p2p_request req;
    req.start_bandwidth_test(targets.data(), static_cast<unsigned>(targets.size()), timeout);
    return req;
}

TEST(p2p_service, programs_the_cards_driver_and_refuses_what_its_records_cannot_hold) {
    std::string error;
    auto platform = emu::platform::start(1, &error);
    ASSERT_TRUE(platform) << error;
    session s(*platform);
    ASSERT_TRUE(s.ready());

    EXPECT_EQ(p2p_call(s, test_request({{1, 1, 0, 64}}), test_type).status, -1) << "no table yet";

    const uint64_t window = alloc_window(s);
    ASSERT_NE(window, 0u);
    host::p2p_request setup;
    const p2p::p2p_config own = card_one(window);
    setup.setup_p2p_config(&own, 1);
    EXPECT_EQ(p2p_call(s, setup, setup_type).status, 0);
    EXPECT_EQ(stat("configured"), 1);
    EXPECT_EQ(stat("peers"), 1);

    // a test of the card to itself: its one result, min and max 0
    const p2p_reply done = p2p_call(s, test_request({{1, 3, 0, 4096}}), test_type);
    EXPECT_EQ(done.status, 0);
    ASSERT_EQ(done.results.size(), 1u);
    EXPECT_EQ(done.results[0].target_id, 1);
    EXPECT_GT(done.results[0].avg, 0u);
    EXPECT_EQ(done.results[0].min, 0u);
    EXPECT_EQ(done.results[0].max, 0u);

    const std::vector<p2p::p2p_config> nine(9, own);
    host::p2p_request too_many;
    too_many.setup_p2p_config(nine.data(), 9);
    const std::vector<p2p::bwt_config> eight(8, p2p::bwt_config{1, 1, 0, 64});
    // this card's window must be memory the worker allocated for this host
    const p2p::p2p_config foreign = card_one(window + (1u << 20)), overlong = [&] {
        p2p::p2p_config c = card_one(window);
        c.cmm_size = (1u << 20) + 4096;
        return c;
    }();
    p2p::p2p_config other = own;
    other.target_id = 2;

    const struct {
        const char* name;
        host::p2p_request req;
        uint32_t type;
        int status;
    } refused[] = {
        {"nine table entries", std::move(too_many), setup_type, -1},
        {"a window not allocated by the worker", setup_request(foreign), setup_type, -EPERM},
        {"a window beyond its block", setup_request(overlong), setup_type, -EPERM},
        {"no entry for this card", setup_request(other), setup_type, -EINVAL},
        {"eight targets", test_request(eight), test_type, -1},
        // a refused start ends the result wait at once, even one without a time limit
        {"a target not in the table", test_request({{5, 1, 0, 64}}, -1), test_type, -1},
        {"a chunk beyond half the window", test_request({{1, 1, 0, (1u << 19) + 1}}), test_type, -1},
    };
    for (const auto& c : refused) {
        const p2p_reply r = p2p_call(s, c.req, c.type);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.results.empty()) << c.name;
    }
    EXPECT_EQ(stat("configured"), 1) << "a refused table leaves the one held";

    host::p2p_request remove;
    remove.remove_p2p_config();
    EXPECT_EQ(p2p_call(s, remove, remove_type).status, 0);
    EXPECT_EQ(stat("configured"), 0);
}

}  // namespace
