#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "pkg/check.hpp"
#include "quil_package.hpp"
#include "type.hpp"
#include "utils/compare.hpp"
#include "utils/randomizer.hpp"

// What every package check suite stands on: the four package objects of one family (host request
// writer, card reader, card reply writer, host reply reader), shared by the suite's cases, the
// suite's random source, the per-case head, environment and statuses, and the two head checks.
namespace quil {
namespace checks {

template <class REQ_ENC, class REQ_DEC, class RSP_ENC, class RSP_DEC>
class PackageTest : public ::testing::Test {
protected:
    explicit PackageTest(uint32_t head_type) : m_head_type(head_type) {}

    void SetUp() override {
        if (!s_seeded) {  // the suite's first case: its draws follow from the run's seed
            m_random.seed_for(::testing::UnitTest::GetInstance()->current_test_suite()->name());
            s_seeded = true;
        }
        m_random.randomize(m_head);
        m_head.type = m_head_type;
        // encode refuses a zero sequence number: a drawn 0 is drawn again
        while (m_head.seq_num == 0) {
            uint64_t seq = 0;
            m_random.randomize(seq);
            m_head.seq_num = seq;
        }
        quil::pkg::environment env;
        m_random.randomize(env);
        m_req_encode.set_env(env);
        m_ack_encode.set_env(env);
        m_req_encode.set_timestamp(0);
        m_ack_encode.set_timestamp(0);
        m_random.randomize(m_req_status);
        m_random.randomize(m_ack_status);
    }
    void TearDown() override {}

    // The head checks of a request (`pkg`, `len`: what m_req_encode.encode returned). The package
    // is read only when encode produced one of at least the head's size.
    void CheckRequestPackageHead(const void* pkg, uint32_t len) {
        CheckHead(pkg, len);
        QUIL_EXPECT_EQ(m_req_encode.get_seq_num(), m_head.seq_num);
        EXPECT_EQ(true, struct_equal<quil::pkg::version>(m_req_encode.get_version(), PROTOCOL_VERSION));
        EXPECT_EQ(true, struct_equal<quil::pkg::version>(m_req_encode.get_version(), m_req_decode.get_version()));
        EXPECT_EQ(true, struct_equal<quil::pkg::environment>(m_req_encode.get_env(), m_req_decode.get_env()));
        EXPECT_EQ(m_req_encode.get_seq_num(), m_req_decode.get_seq_num());
        EXPECT_EQ(m_req_encode.get_timestamp(), m_req_decode.get_timestamp());
    }

    // The head checks of a reply, which must carry the request's sequence number.
    void CheckResponsePackageHead(const void* pkg, uint32_t len) {
        CheckHead(pkg, len);
        QUIL_EXPECT_EQ(m_ack_encode.get_seq_num(), m_head.seq_num);
        EXPECT_EQ(true, struct_equal<quil::pkg::version>(m_ack_encode.get_version(), PROTOCOL_VERSION));
        EXPECT_EQ(true, struct_equal<quil::pkg::version>(m_ack_encode.get_version(), m_ack_decode.get_version()));
        EXPECT_EQ(true, struct_equal<quil::pkg::environment>(m_ack_encode.get_env(), m_ack_decode.get_env()));
        EXPECT_EQ(m_ack_encode.get_seq_num(), m_ack_decode.get_seq_num());
        EXPECT_EQ(m_ack_encode.get_timestamp(), m_ack_decode.get_timestamp());
        EXPECT_EQ(m_req_encode.get_seq_num(), m_ack_decode.get_seq_num());
    }

    int32_t m_req_status = 0;
    int32_t m_ack_status = 0;
    quil::pkg::head m_head{};
    uint32_t m_head_type;

    static quil::randomizer m_random;
    static REQ_ENC m_req_encode;
    static REQ_DEC m_req_decode;
    static RSP_ENC m_ack_encode;
    static RSP_DEC m_ack_decode;
    static const quil::pkg::version PROTOCOL_VERSION;

    // The last package an encode of the case produced, and its length.
    const uint8_t* msg = nullptr;
    unsigned msg_len = 0;

private:
    void CheckHead(const void* pkg, uint32_t len) {
        if (pkg == nullptr || len < sizeof(quil::pkg::head)) {
            ADD_FAILURE() << "no package of at least " << sizeof(quil::pkg::head) << " bytes to check (" << len
                          << " bytes)";
            return;
        }
        EXPECT_EQ(true, struct_equal<quil::pkg::head>(m_head, *(quil::pkg::head *)pkg));
    }

    static bool s_seeded;
};

template <class A, class B, class C, class D>
quil::randomizer PackageTest<A, B, C, D>::m_random;
template <class A, class B, class C, class D>
A PackageTest<A, B, C, D>::m_req_encode;
template <class A, class B, class C, class D>
B PackageTest<A, B, C, D>::m_req_decode;
template <class A, class B, class C, class D>
C PackageTest<A, B, C, D>::m_ack_encode;
template <class A, class B, class C, class D>
D PackageTest<A, B, C, D>::m_ack_decode;
template <class A, class B, class C, class D>
const quil::pkg::version PackageTest<A, B, C, D>::PROTOCOL_VERSION{1, 0, 0};
template <class A, class B, class C, class D>
bool PackageTest<A, B, C, D>::s_seeded = false;

}  // namespace checks
}  // namespace quil

// The members of PackageTest, named in a fixture template derived from it (`BASE`).
#define QUIL_PACKAGE_TEST_MEMBERS(BASE)     \
    using BASE::CheckRequestPackageHead;    \
    using BASE::CheckResponsePackageHead;   \
    using BASE::m_ack_decode;               \
    using BASE::m_ack_encode;               \
    using BASE::m_ack_status;               \
    using BASE::m_head;                     \
    using BASE::m_random;                   \
    using BASE::m_req_decode;               \
    using BASE::m_req_encode;               \
    using BASE::m_req_status;               \
    using BASE::msg;                        \
    using BASE::msg_len
