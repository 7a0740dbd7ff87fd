// "/dev/ivps_gdcN" from a card process of an emulated card of its own: a user work queue
// created, given a GDC channel attribute (rotation by 180 degrees, NV12 to NV21), started, sent
// a real frame in card memory, polled, read (outputs from the attribute's pool), released,
// stopped and destroyed; the output against the rotated input. "gdc.*" switches on the model.
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "card_check.hpp"
#include "quil_dev.h"
#include "quil_emu_client.hpp"
#include "zv_sys_api.h"
#include "zv_gdc_attr.h"

#define EXPECT_CARD(...)                     \
    do {                                     \
        int card_rc_ = on_card(__VA_ARGS__); \
        EXPECT_EQ(card_rc_, 0);              \
    } while (0)

namespace {

constexpr unsigned CMD_SEND = 0x1011, CMD_CREATE = 0x1012, CMD_DESTROY = 0x1013, CMD_START = 0x1014,
                   CMD_STOP = 0x1015, CMD_ATTR_SET = 0x1017, CMD_ATTR_GET = 0x1018, CMD_RELEASE = 0x101a;

int ioc(int fd, unsigned cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    return rc < 0 ? -errno : rc;
}

class zv_gdc_card : public zv::test::card_suite {
protected:
    static void SetUpTestSuite() { start_platform(options{}); }
    void SetUp() override {
        card_suite::SetUp();
        ASSERT_EQ(hw_control("gdc.reset"), "ok");
    }
    void TearDown() override { hw_control("gdc.reset"); }
};

TEST_F(zv_gdc_card, a_user_work_queue_rotates_a_frame_end_to_end) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int w = 256, h = 128;
        ZV_POOL_CONFIG_T pc{};
        pc.MetaSize = 4096;
        pc.BlkSize = w * h * 3 / 2;
        pc.BlkCnt = 4;
        ZV_POOL pool = ZV_POOL_CreatePool(&pc);
        CARD_CHECK(pool != 0xFFFFFFFFu);
        ZV_BLK ib = ZV_POOL_GetBlock(pool, w * h * 3 / 2, nullptr);
        CARD_CHECK(ib != 0);
        ZV_U64 iphy = ZV_POOL_Handle2PhysAddr(ib);
        auto* in = static_cast<uint8_t*>(ZV_SYS_Mmap(iphy, w * h * 3 / 2));
        CARD_CHECK(in != nullptr);
        for (int k = 0; k < w * h * 3 / 2; k++) in[k] = uint8_t((k * 2654435761u) >> 24);
        int fd = quil_dev_open("/dev/ivps_gdc0", O_RDWR);
        CARD_CHECK(fd >= 0);
        CARD_CHECK_EQ(ioc(fd, CMD_CREATE, nullptr), 0);
        auto attr = std::make_unique<gdc_chn_attr>();
        std::memset(attr.get(), 0, sizeof(*attr));
        attr->pool_id = pool;
        attr->format = GDC_FMT_NV21;
        attr->width = w;
        attr->height = h;
        attr->stride = w;
        attr->cfg.eRotation = 5;  // refused
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), -10);
        attr->cfg.eRotation = 2;
        attr->region_num = 1;
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), 0);
        auto back = std::make_unique<gdc_chn_attr>();
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_GET, back.get()), 0);
        CARD_CHECK_EQ(back->cfg.eRotation, 2);
        CARD_CHECK_EQ(ioc(fd, CMD_START, nullptr), 0);
        ivps_frame f{};
        f.format = 3;  // the system code of NV12
        f.w = w;
        f.h = h;
        f.stride = w;
        f.blk.blk_id = ib;
        f.blk.addr = iphy;
        f.blk.addr_c = iphy + w * h;
        CARD_CHECK_EQ(ioc(fd, CMD_SEND, &f), 0);
        struct pollfd p = {fd, POLLIN, 0};
        CARD_CHECK(quil_dev_poll(&p, 1, 60000) == 1);
        ivps_frame got[2] = {};
        CARD_CHECK_EQ(quil_dev_read(fd, got, 2), 1);
        CARD_CHECK_EQ(got[0].w, w);
        const uint8_t* out = static_cast<uint8_t*>(ZV_SYS_Mmap(got[0].blk.addr, w * h * 3 / 2));
        CARD_CHECK(out != nullptr);
        int bad = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) bad += out[y * w + x] != in[(h - 1 - y) * w + (w - 1 - x)];
        const uint8_t *ic = in + w * h, *oc = out + w * h;
        for (int y = 0; y < h / 2; y++)
            for (int x = 0; x < w / 2; x++)
                for (int c = 0; c < 2; c++)
                    bad += oc[y * w + 2 * x + c] != ic[(h / 2 - 1 - y) * w + 2 * (w / 2 - 1 - x) + (1 - c)];
        CARD_CHECK_EQ(bad, 0);
        CARD_CHECK_EQ(ioc(fd, CMD_RELEASE, &got[0]), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_STOP, nullptr), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_DESTROY, nullptr), 0);
        quil_dev_close(fd);
        ZV_POOL_ReleaseBlock(ib);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_NE(hw_control("gdc").find("gdc.faults=0"), std::string::npos) << hw_control("gdc");
}

}  // namespace
