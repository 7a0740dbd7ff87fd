#include <gtest/gtest.h>

#include "quil_comm.hpp"

using namespace quil::comm;

TEST(factory, kinds) {
    struct {
        int type;
        bool made;
    } cases[] = {{COMM_TYPE_PCIE, true}, {COMM_TYPE_SOCKET, true}, {COMM_TYPE_BUTT, false}, {-1, false}, {7, false}};
    for (const auto& c : cases) {
        auto t = quil_create_comm_instance(static_cast<COMM_TYPE>(c.type));
        EXPECT_EQ(static_cast<bool>(t), c.made) << c.type;
        if (!t)
            continue;
        attr_value v;
        ASSERT_TRUE(t->get_attr(ATTR_TYPE, v));
        ASSERT_EQ(v.index(), 2u);
        EXPECT_EQ(std::get<2>(v), c.type);
        EXPECT_FALSE(t->get_attr(ATTR_DMA_BUF_SIZE, v));
        EXPECT_EQ(std::get<2>(v), c.type) << "a missing name leaves the value untouched";
    }
}

TEST(factory, attributes_replace_value_and_alternative) {
    auto t = quil_create_comm_instance(COMM_TYPE_PCIE);
    ASSERT_TRUE(t);
    attr_value v;
    EXPECT_TRUE(t->set_attr(ATTR_DMA_BUF_SIZE, attr_value(int32_t{0x200000})));
    ASSERT_TRUE(t->get_attr(ATTR_DMA_BUF_SIZE, v));
    EXPECT_EQ(v.index(), 0u);
    EXPECT_EQ(std::get<0>(v), 0x200000);
    EXPECT_TRUE(t->set_attr(ATTR_DMA_BUF_SIZE, attr_value(uint32_t{0x300000})));
    ASSERT_TRUE(t->get_attr(ATTR_DMA_BUF_SIZE, v));
    EXPECT_EQ(v.index(), 1u);
    EXPECT_EQ(std::get<1>(v), 0x300000u);
    EXPECT_TRUE(t->set_attr("comm.misspelled", attr_value(uint32_t{1})));
    EXPECT_TRUE(t->get_attr("comm.misspelled", v));
    EXPECT_FALSE(t->get_attr("comm.misspelle", v));
    // a closed PCIe transport reports its link down
    ASSERT_TRUE(t->get_attr(ATTR_LINK_DOWN, v));
    EXPECT_EQ(std::get<1>(v), 1u);
}

TEST(factory, closed_transport_refuses_quietly) {
    auto t = quil_create_comm_instance(COMM_TYPE_PCIE);
    ASSERT_TRUE(t);
    uint8_t data[64] = {1, 2, 3, 4};
    void* buf = reinterpret_cast<void*>(1);
    EXPECT_EQ(t->recv(&buf, PCIE_MSG, -1), 0u);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(t->recv(&buf, PCIE_DMA, -1), 0u);
    EXPECT_EQ(t->send(data, sizeof data, PCIE_MSG, -1), 0u);
    EXPECT_EQ(t->send(data, sizeof data, PCIE_DMA, -1), 0u);
    EXPECT_EQ(t->recv(nullptr, PCIE_MSG, 0), 0u);
    t->close();  // never opened: a warning, nothing else
}
