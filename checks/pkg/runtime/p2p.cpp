// P2pPkgTest: the packages of the peer-to-peer DMA set-up and of the bandwidth test.
#include "pkg/runtime/runtime.hpp"

namespace {

using quil::pkg::runtime::p2p::bwt_config;
using quil::pkg::runtime::p2p::p2p_config;

class P2pPkgTest
    : public quil::checks::RuntimeTest<quil::pkg::host::p2p_request, quil::pkg::device::p2p_response,
                                       quil::pkg::device::p2p_request, quil::pkg::host::p2p_response> {
protected:
    // The base constructor shifts SYSTEM left by eight bits and puts RUNTIME below it, which forms
    // the module word handed to PackageTest.
    P2pPkgTest() : RuntimeTest(quil::pkg::runtime::module::SYSTEM) {}
};

TEST_F(P2pPkgTest, p2pSetupConfig) {
    constexpr unsigned num = 8;
    p2p_config config1[num];
    for (auto& c : config1) m_random.randomize(c);
    // The setter takes the records and also selects the API, so the case never sets the request's
    // API itself.
    m_req_encode.setup_p2p_config(config1, num);
    SendRequest();
    EXPECT_EQ(quil::pkg::runtime::p2p::API::P2P_SETUP_CONFIG, m_req_decode.get_api());
    std::vector<p2p_config> config2 = m_req_decode.get_p2p_config();
    // A wrong count is recorded but does not end the case, which is why the loop below is bounded
    // by both num and the decoded size.
    EXPECT_EQ(true, num == config2.size());
    // only the records that came back are compared
    for (size_t i = 0; i < num && i < config2.size(); ++i) {
        EXPECT_EQ(config1[i].target_id, config2[i].target_id);
        EXPECT_EQ(config1[i].dma_pci_addr, config2[i].dma_pci_addr);
        EXPECT_EQ(config1[i].mbox_pci_addr, config2[i].mbox_pci_addr);
        EXPECT_EQ(config1[i].cmm_phy_addr, config2[i].cmm_phy_addr);
        EXPECT_EQ(config1[i].cmm_size, config2[i].cmm_size);
    }

    int32_t status;
    m_random.randomize(status);
    // Unlike the request, the reply has no call that implies its API, so the API is set by hand
    // before the status.
    m_ack_encode.set_api(quil::pkg::runtime::p2p::API::P2P_SETUP_CONFIG);
    m_ack_encode.set_status(status);
    SendResponse();
    EXPECT_EQ(status, m_ack_decode.get_status());
}

TEST_F(P2pPkgTest, p2pStartBandwidthTest) {
    constexpr unsigned num = 7;
    bwt_config config1[num];
    // Each record is randomized as a whole, so the fields of one record, and the records among
    // themselves, are unlikely to agree by chance.
    for (auto& c : config1) m_random.randomize(c);
    m_req_encode.start_bandwidth_test(config1, num, 3000);
    SendRequest();
    EXPECT_EQ(quil::pkg::runtime::p2p::API::P2P_START_BANDWIDTH_TEST, m_req_decode.get_api());
    std::vector<bwt_config> config2 = m_req_decode.get_bandwidth_test_config();
    EXPECT_EQ(true, num == config2.size());
    // If five of the seven records came back, the size check above fails and only indexes 0 to 4
    // are read, so the vector is not overrun.
    for (size_t i = 0; i < num && i < config2.size(); ++i) {
        EXPECT_EQ(config1[i].target_id, config2[i].target_id);
        EXPECT_EQ(config1[i].chunk_size, config2[i].chunk_size);
        EXPECT_EQ(config1[i].loop_count, config2[i].loop_count);
        EXPECT_EQ(config1[i].loop_interval, config2[i].loop_interval);
    }
}

}  // namespace
