// "/dev/ivps_gdcN" from a card process of an emulated card of its own: a user work queue
// created, given a GDC channel attribute (rotation by 180 degrees, NV12 to NV21), started, sent
// a real frame in card memory, polled, read (outputs from the attribute's pool), released,
// stopped and destroyed; the output against the rotated input. "gdc.*" switches on the model.
// The GDC's own commands: mesh tiles of two regions, a send with the output's record, the user
// parameters; the read's cut to two records; "/proc/zv_proc/gdc".
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "card_check.hpp"
#include "quil_dev.h"
#include "quil_emu_client.hpp"
#include "zv_sys_api.h"
#include "zv_gdc_attr.h"

// The macro is variadic because commas in a lambda body, as in a declaration of two variables,
// would otherwise split it into several arguments.
#define EXPECT_CARD(...)                     \
    do {                                     \
        int card_rc_ = on_card(__VA_ARGS__); \
        EXPECT_EQ(card_rc_, 0);              \
    } while (0)

namespace {

constexpr unsigned CMD_SEND = 0x1011, CMD_CREATE = 0x1012, CMD_DESTROY = 0x1013, CMD_START = 0x1014,
                   CMD_STOP = 0x1015, CMD_ATTR_SET = 0x1017, CMD_ATTR_GET = 0x1018, CMD_RELEASE = 0x101a,
                   CMD_MESH_TILES = 0x101b, CMD_SEND_EXT = 0x101c, CMD_USER_PARA = 0x101d;

int ioc(int fd, unsigned cmd, void* arg) {
    int rc = quil_dev_ioctl(fd, cmd, arg);
    // Folds the error into the result, so a failure with errno 10 compares as -10 in the checks
    // below.
    return rc < 0 ? -errno : rc;
}

std::string read_text(const char* path) {
    int fd = quil_dev_open(path, O_RDONLY);
    // A file that cannot be opened reads as empty text, which makes the searches in the report
    // fail instead of needing an error path.
    if (fd < 0) return std::string();
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = quil_dev_read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    quil_dev_close(fd);
    return out;
}

// The output fifo fill of work queue `wq` in the report's STATUS table, or -1.
int out_fifo_fill(int wq) {
    std::string t = read_text("/proc/zv_proc/gdc");
    size_t s = t.find(" STATUS ");
    if (s == std::string::npos) return -1;
    // The row key is a line break, the index padded to 6 columns and a space. The line break ties
    // it to the start of a line, so work queue 0 does not match inside 10.
    std::string row = "\n" + std::to_string(wq) + std::string(6 - std::to_string(wq).size(), ' ') + " ";
    // The search starts at the STATUS heading because other tables of the report have rows that
    // begin with the index as well.
    size_t r = t.find(row, s);
    if (r == std::string::npos) return -1;
    char state[16] = {};
    int in = 0, out = 0;
    // The index is skipped and not counted, so 3 means that the state and both fifo fills were
    // found.
    if (std::sscanf(t.c_str() + r, "%*d %15s %d %d", state, &in, &out) != 3) return -1;
    return out;
}

class zv_gdc_card : public zv::test::card_suite {
protected:
    static void SetUpTestSuite() { start_platform(options{}); }
    void SetUp() override {
        card_suite::SetUp();
        // The platform is shared by the suite, so the model is reset before and after each test to
        // keep switches from carrying over.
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
        // One NV12 picture of 256 x 128 takes 49152 bytes: 32768 of luma and 16384 of chroma.
        pc.BlkSize = w * h * 3 / 2;
        pc.BlkCnt = 4;
        ZV_POOL pool = ZV_POOL_CreatePool(&pc);
        CARD_CHECK(pool != 0xFFFFFFFFu);
        ZV_BLK ib = ZV_POOL_GetBlock(pool, w * h * 3 / 2, nullptr);
        CARD_CHECK(ib != 0);
        ZV_U64 iphy = ZV_POOL_Handle2PhysAddr(ib);
        auto* in = static_cast<uint8_t*>(ZV_SYS_Mmap(iphy, w * h * 3 / 2));
        CARD_CHECK(in != nullptr);
        // The top byte of the product scatters the values over the picture, so a pixel read from a
        // wrong place is very likely to show in the comparison.
        for (int k = 0; k < w * h * 3 / 2; k++) in[k] = uint8_t((k * 2654435761u) >> 24);
        int fd = quil_dev_open("/dev/ivps_gdc0", O_RDWR);
        CARD_CHECK(fd >= 0);
        CARD_CHECK_EQ(ioc(fd, CMD_CREATE, nullptr), 0);
        auto attr = std::make_unique<gdc_chn_attr>();
        std::memset(attr.get(), 0, sizeof(*attr));
        // The input comes from this same pool. With its four blocks there is still room for the
        // engine's outputs.
        attr->pool_id = pool;
        attr->format = GDC_FMT_NV21;
        attr->width = w;
        attr->height = h;
        attr->stride = w;
        attr->cfg.eRotation = 5;  // refused
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), -10);
        attr->cfg.eRotation = 2;
        attr->region_num = 1;
        // The same work queue takes a good attribute after the refused one, so the refusal has not
        // left it unusable.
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
        // The chroma plane follows the luma directly, 32768 bytes into the block.
        f.blk.addr_c = iphy + w * h;
        CARD_CHECK_EQ(ioc(fd, CMD_SEND, &f), 0);
        struct pollfd p = {fd, POLLIN, 0};
        CARD_CHECK(quil_dev_poll(&p, 1, 60000) == 1);
        ivps_frame got[2] = {};
        // The length of this read counts records and not bytes: there is room for two, and one is
        // ready.
        CARD_CHECK_EQ(quil_dev_read(fd, got, 2), 1);
        CARD_CHECK_EQ(got[0].w, w);
        const uint8_t* out = static_cast<uint8_t*>(ZV_SYS_Mmap(got[0].blk.addr, w * h * 3 / 2));
        CARD_CHECK(out != nullptr);
        int bad = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) bad += out[y * w + x] != in[(h - 1 - y) * w + (w - 1 - x)];
        const uint8_t *ic = in + w * h, *oc = out + w * h;
        // Chroma is compared in pairs, 128 x 64 of them. The pairs are mirrored like the luma, and
        // 1 - c swaps the two bytes inside each pair because the input is NV12 and the output
        // NV21.
        for (int y = 0; y < h / 2; y++)
            for (int x = 0; x < w / 2; x++)
                for (int c = 0; c < 2; c++)
                    bad += oc[y * w + 2 * x + c] != ic[(h / 2 - 1 - y) * w + 2 * (w / 2 - 1 - x) + (1 - c)];
        CARD_CHECK_EQ(bad, 0);
        // The output block came from the engine through the read, so its record is handed back
        // before the work queue is stopped.
        CARD_CHECK_EQ(ioc(fd, CMD_RELEASE, &got[0]), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_STOP, nullptr), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_DESTROY, nullptr), 0);
        quil_dev_close(fd);
        ZV_POOL_ReleaseBlock(ib);
        ZV_SYS_Deinit();
        return 0;
    });
    // Read outside the card process, after it has ended, so it covers the stop and the destroy
    // too.
    EXPECT_NE(hw_control("gdc").find("gdc.faults=0"), std::string::npos) << hw_control("gdc");
}

TEST_F(zv_gdc_card, mesh_tiles_send_with_output_record_user_parameters_and_the_report) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        const int w = 256, h = 128, size = w * h * 3 / 2;
        ZV_POOL_CONFIG_T pc{};
        pc.MetaSize = 4096;
        pc.BlkSize = size;
        pc.BlkCnt = 6;
        ZV_POOL pool = ZV_POOL_CreatePool(&pc);
        CARD_CHECK(pool != 0xFFFFFFFFu);
        ZV_BLK blk[6];
        ZV_U64 phy[6];
        uint8_t* mem[6];
        for (int k = 0; k < 6; k++) {
            blk[k] = ZV_POOL_GetBlock(pool, size, nullptr);
            CARD_CHECK(blk[k] != 0);
            phy[k] = ZV_POOL_Handle2PhysAddr(blk[k]);
            mem[k] = static_cast<uint8_t*>(ZV_SYS_Mmap(phy[k], size));
            CARD_CHECK(mem[k] != nullptr);
        }
        // a small allocation of its own: ranges that run past it are refused
        static ZV_U64 small_phy = 0;
        void* small_vir = nullptr;
        CARD_CHECK_EQ(ZV_SYS_MemAlloc(&small_phy, &small_vir, 4096, 16, reinterpret_cast<const ZV_S8*>("gdc_small")), 0);
        // block 0 the input, 1 the meshes of both regions (all nodes zero), 2..5 outputs
        for (int k = 0; k < size; k++) mem[0][k] = uint8_t((k * 2654435761u) >> 24);
        std::memset(mem[1], 0, size);
        int fd = quil_dev_open("/dev/ivps_gdc0", O_RDWR);
        CARD_CHECK(fd >= 0);
        // The parameters are passed as raw bytes: the type is at 0, the node counts at 16 and 17,
        // and five 16-bit sizes start at 296.
        uint8_t para[312] = {};
        CARD_CHECK(ioc(fd, CMD_USER_PARA, para) < 0);  // no work queue yet
        CARD_CHECK_EQ(ioc(fd, CMD_CREATE, nullptr), 0);
        auto attr = std::make_unique<gdc_chn_attr>();
        std::memset(attr.get(), 0, sizeof(*attr));
        attr->pool_id = pool;
        attr->format = GDC_FMT_NV12;
        attr->width = w;
        attr->height = h;
        attr->stride = w;
        attr->region_num = 33;
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), -10);  // more regions than tile records
        attr->region_num = 2;
        CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), 0);
        // user parameters: a user map of 40 x 33 nodes
        uint32_t type = 2;
        std::memcpy(para, &type, 4);
        para[16] = 40, para[17] = 33;
        uint16_t dims[5] = {w, h, w, w, h};  // nSrcWidth, nSrcHeight, nDstStride, nDstWidth, nDstHeight
        std::memcpy(para + 296, dims, sizeof(dims));
        // These values come back in the report at the end: the MAP_USER row, the two picture sizes
        // with the stride, and the 40 by 33 nodes.
        CARD_CHECK_EQ(ioc(fd, CMD_USER_PARA, para), 0);

        // two regions, left and right half, one tile each, meshes in block 1
        auto tiles = std::make_unique<gdc_mesh_tile[]>(2);
        // Each case starts again from this valid pair of tiles, so a refusal can be put down to
        // the one field the case changes.
        auto valid = [&] {
            std::memset(tiles.get(), 0, 2 * sizeof(gdc_mesh_tile));
            for (int r = 0; r < 2; r++) {
                gdc_mesh_tile& t = tiles[r];
                t.mesh_length_w = t.mesh_length_h = 16;
                t.pic_format = GDC_FMT_NV12;
                t.pic_stride = w;
                // Region 0 starts at column 0 and region 1 at column 128, each 128 wide.
                t.x0 = uint16_t(r * w / 2);
                t.width = w / 2;
                t.height = h;
                t.tile_num = t.xtile_num = t.ytile_num = 1;
                t.tile_width[0] = w / 2;
                t.tile_height[0] = h;
                t.mesh_addr = phy[1] + uint64_t(r) * 19008;
                t.mesh_stride = 19008;
            }
        };
        struct {
            const char* what;
            // These are plain function pointers, so the edits cannot capture anything; small_phy
            // is static to be reachable from them all the same.
            void (*edit)(gdc_mesh_tile*);
            int want;
        } cases[] = {
            {"zero cell width", [](gdc_mesh_tile* t) { t[1].mesh_length_w = 0; }, -10},
            {"zero cell height", [](gdc_mesh_tile* t) { t[0].mesh_length_h = 0; }, -10},
            {"33 tiles over both regions", [](gdc_mesh_tile* t) { t[0].tile_num = 20, t[1].tile_num = 13; }, -10},
            {"mesh outside card memory", [](gdc_mesh_tile* t) { t[1].mesh_addr = 0x1000; }, -10},
            {"mesh past its allocation", [](gdc_mesh_tile* t) { t[1].mesh_addr = small_phy; }, -10},
            {"tile past the output", [](gdc_mesh_tile* t) { t[1].tile_width[0]++; }, -10},
            {"valid", [](gdc_mesh_tile*) {}, 0},
        };
        // The counts sit just past the limit: 20 and 13 tiles make 33, and a tile of 129 from
        // column 128 ends at 257 in a picture 256 wide. The valid case comes last, so its tiles
        // are the ones the later sends use.
        for (auto& c : cases) {
            valid();
            c.edit(tiles.get());
            int rc = ioc(fd, CMD_MESH_TILES, tiles.get());
            if (rc != c.want) std::fprintf(stderr, "case %s: %d\n", c.what, rc);
            CARD_CHECK_EQ(rc, c.want);
        }
        CARD_CHECK_EQ(ioc(fd, CMD_START, nullptr), 0);

        // Both records travel as one argument: the first describes the input, the second the
        // memory the output goes to.
        ivps_frame rec[2] = {};
        rec[0].format = 3;  // the system code of NV12
        rec[0].w = w;
        rec[0].h = h;
        rec[0].stride = w;
        rec[0].blk.blk_id = blk[0];
        rec[0].blk.addr = phy[0];
        rec[0].blk.addr_c = phy[0] + w * h;
        rec[1].blk.addr = 0x1000;  // not card memory: refused
        CARD_CHECK_EQ(ioc(fd, CMD_SEND_EXT, rec), -10);
        // The address is real card memory, but its 4096 bytes cannot hold an output of 49152.
        rec[1].blk.addr = small_phy;  // runs past its allocation
        CARD_CHECK_EQ(ioc(fd, CMD_SEND_EXT, rec), -10);
        // The output blocks are prefilled so that parts the engine did not write stand out from
        // the picture.
        for (int k = 2; k < 6; k++) std::memset(mem[k], 0xEE, size);
        // Only the luma address is given here; the comparison below expects the chroma right
        // behind it, at w * h. The later sends name that address themselves.
        rec[1].blk.addr = phy[2];
        CARD_CHECK_EQ(ioc(fd, CMD_SEND_EXT, rec), 0);
        struct pollfd p = {fd, POLLIN, 0};
        CARD_CHECK(quil_dev_poll(&p, 1, 60000) == 1);
        ivps_frame got[4] = {};
        CARD_CHECK_EQ(quil_dev_read(fd, got, 4), 1);
        CARD_CHECK_EQ(got[0].blk.addr, phy[2]);
        CARD_CHECK_EQ(got[0].blk.blk_id, 0u);  // the caller's memory, no block of the engine's
        // left half: region 0 (the engine's own identity mesh); right half: region 1, whose
        // zero mesh samples the source from its own origin, that is the left half again
        const uint8_t *in = mem[0], *out = mem[2];
        // Output column 200 lies in region 1 and is expected to show source column 72, which is
        // 200 % 128. In the chroma plane the same remainder keeps the byte order of the pairs,
        // because 128 is even.
        int bad = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) bad += out[y * w + x] != in[y * w + (x % (w / 2))];
        for (int y = 0; y < h / 2; y++)
            for (int x = 0; x < w; x++) bad += out[w * h + y * w + x] != in[w * h + y * w + (x % (w / 2))];
        CARD_CHECK_EQ(bad, 0);
        CARD_CHECK(out[size - 1] != 0xEE);

        // three results waiting: one read hands out two
        for (int k = 3; k < 6; k++) {
            rec[1].blk.addr = phy[k];
            rec[1].blk.addr_c = phy[k] + w * h;
            CARD_CHECK_EQ(ioc(fd, CMD_SEND_EXT, rec), 0);
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Poll tells that something can be read but not how much, so the fill is watched in the
        // report until all three results are waiting.
        while (out_fifo_fill(0) < 3 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Checked once more after the loop, so running out of time is a failure and not a silent
        // pass.
        CARD_CHECK_EQ(out_fifo_fill(0), 3);
        // There is room for four records, yet two come back and the third waits for the next read.
        // The addresses show that results leave in the order they were sent.
        CARD_CHECK_EQ(quil_dev_read(fd, got, 4), 2);
        CARD_CHECK_EQ(got[0].blk.addr, phy[3]);
        CARD_CHECK_EQ(got[1].blk.addr, phy[4]);
        CARD_CHECK_EQ(quil_dev_read(fd, got, 4), 1);
        CARD_CHECK_EQ(got[0].blk.addr, phy[5]);
        // The first and last outputs have to be equal: one was sent without a chroma address of
        // its own, the other with it.
        CARD_CHECK(std::memcmp(mem[2], mem[5], size) == 0);

        std::string rep = read_text("/proc/zv_proc/gdc");
        for (const char* want : {" GDC VERSION ", "zv_gdc V3.0.2", "\n0      STARTED 0          0 ",
                                 "\n0      MAP_USER     256  128      256  128  256 ", "\n0      ",
                                 "      40   33    0x0"}) {
            if (rep.find(want) == std::string::npos) std::fprintf(stderr, "no \"%s\" in:\n%s\n", want, rep.c_str());
            CARD_CHECK(rep.find(want) != std::string::npos);
        }
        CARD_CHECK_EQ(ioc(fd, CMD_STOP, nullptr), 0);
        CARD_CHECK_EQ(ioc(fd, CMD_DESTROY, nullptr), 0);
        quil_dev_close(fd);
        // With the work queue destroyed, no table of the report may have a row for index 0 any
        // more.
        CARD_CHECK(read_text("/proc/zv_proc/gdc").find("\n0      ") == std::string::npos);
        // The outputs went into these blocks of the test's own and came back with block id 0, so
        // none of them was handed back with CMD_RELEASE before.
        for (int k = 0; k < 6; k++) ZV_POOL_ReleaseBlock(blk[k]);
        ZV_SYS_MemFree(small_phy, small_vir);
        ZV_SYS_Deinit();
        return 0;
    });
    EXPECT_NE(hw_control("gdc").find("gdc.faults=0"), std::string::npos) << hw_control("gdc");
}

TEST_F(zv_gdc_card, the_last_close_of_a_node_frees_its_mesh_memory) {
    EXPECT_CARD([] {
        CARD_CHECK_EQ(ZV_SYS_Init(), 0);
        auto meshes = [] {
            std::string t = read_text("/proc/zv_proc/mem_cmm_info");
            int n = 0;
            // The report is searched for each mention of the name, going on one character behind
            // the last hit, so the result is the number of mesh allocations on the card.
            for (size_t p = t.find("name=\"GDC_MESH\""); p != std::string::npos; p = t.find("name=\"GDC_MESH\"", p + 1)) n++;
            return n;
        };
        // Later counts are compared with this one and not with zero, so meshes that already exist
        // do not disturb the test.
        const int before = meshes();
        // The second round shows that the node can be opened and a work queue created again after
        // the release has cleaned up.
        for (int round = 0; round < 2; round++) {
            int fd = quil_dev_open("/dev/ivps_gdc0", O_RDWR);
            CARD_CHECK(fd >= 0);
            CARD_CHECK_EQ(ioc(fd, CMD_CREATE, nullptr), 0);
            auto attr = std::make_unique<gdc_chn_attr>();
            std::memset(attr.get(), 0, sizeof(*attr));
            attr->format = GDC_FMT_NV12;
            attr->width = 256;
            attr->height = 128;
            attr->stride = 256;
            attr->region_num = 1;
            CARD_CHECK_EQ(ioc(fd, CMD_ATTR_SET, attr.get()), 0);
            // Setting the attribute is enough to allocate the mesh memory; the work queue is not
            // started in this test.
            CARD_CHECK_EQ(meshes(), before + 1);
            quil_dev_close(fd);  // no destroy: the release does it, once the kernel has seen the close
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (meshes() != before && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Fails if the memory is still there after the 30 seconds, since the loop also ends
            // when its time is up.
            CARD_CHECK_EQ(meshes(), before);
        }
        ZV_SYS_Deinit();
        return 0;
    });
}

}  // namespace
