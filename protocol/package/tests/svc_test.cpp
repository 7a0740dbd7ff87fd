#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "native/venc.hpp"
#include "quil_package.hpp"

using bytes = std::vector<uint8_t>;
using quil::pkg::uint8_array;
using quil_test::log_capture;
namespace native = quil::pkg::native;
namespace host = quil::pkg::host;
namespace device = quil::pkg::device;

namespace {

class env_setup : public ::testing::Environment {
    void SetUp() override { log_capture::install(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new env_setup);

using svc_char = std::remove_pointer_t<std::remove_pointer_t<decltype(ZV_VENC_GOP_SVC_T_T::s8SvcTCfg)>>;

// A configuration list as the application holds it: pointers into `lines`, ended by null.
struct svc_list {
    explicit svc_list(std::vector<std::string> l) : lines(std::move(l)) {
        for (auto& s : lines)
            table.push_back(reinterpret_cast<svc_char*>(s.data()));
        table.push_back(nullptr);
    }
    ZV_VENC_GOP_SVC_T_T record(uint32_t gop) { return ZV_VENC_GOP_SVC_T_T{table.data(), gop}; }
    std::vector<std::string> lines;
    std::vector<svc_char*> table;
};

bytes serialize(const ZV_VENC_GOP_SVC_T_T& svc) {
    uint8_t* blob = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 0;
    EXPECT_TRUE(host::venc_request::serialize_gop_svc_t(svc, blob, size));
    bytes out(blob, blob + size);
    std::free(blob);
    return out;
}

std::vector<std::string> lines_of(const ZV_VENC_GOP_SVC_T_T& svc) {
    std::vector<std::string> out;
    for (auto* const* p = svc.s8SvcTCfg; p && *p; ++p)
        out.emplace_back(reinterpret_cast<const char*>(*p));
    return out;
}

// The offset of the pointer in table entry i, relative to the start of `storage`.
ptrdiff_t entry_offset(const std::vector<uint8_t>& storage, size_t i) {
    svc_char* p = nullptr;
    std::memcpy(&p, storage.data() + i * sizeof(p), sizeof(p));
    return p ? reinterpret_cast<const uint8_t*>(p) - storage.data() : -1;
}

}  // namespace

TEST(pkg_svc_blob, layouts) {
    svc_list empty({});
    EXPECT_EQ(serialize(empty.record(12)), (bytes{0x0C, 0, 0, 0, 0, 0, 0, 0}));

    svc_list two({"ab", "c"});
    const bytes blob = serialize(two.record(4));
    EXPECT_EQ(blob, (bytes{4, 0, 0, 0, 2, 0, 0, 0, 0x61, 0x62, 0, 0x63, 0}));

    svc_list one_empty({""});
    EXPECT_EQ(serialize(one_empty.record(1)), (bytes{1, 0, 0, 0, 1, 0, 0, 0, 0}));

    // no list at all travels as an empty list
    EXPECT_EQ(serialize(ZV_VENC_GOP_SVC_T_T{nullptr, 7}), (bytes{7, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(pkg_svc_blob, rebuild) {
    svc_list two({"ab", "c"});
    const bytes blob = serialize(two.record(4));
    ZV_VENC_GOP_SVC_T_T svc{nullptr, 0};
    std::vector<uint8_t> storage(100, 0xEE);  // a longer earlier list shrinks to the exact size
    ASSERT_TRUE(device::venc_response::deserialize_gop_svc_t(blob.data(), 13, svc, storage));
    EXPECT_EQ(storage.size(), 37u);
    EXPECT_EQ(svc.u32GopSize, 4u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(svc.s8SvcTCfg), storage.data());
    EXPECT_EQ(entry_offset(storage, 0), 32);
    EXPECT_EQ(entry_offset(storage, 1), 35);
    EXPECT_EQ(entry_offset(storage, 2), -1);
    EXPECT_EQ(lines_of(svc), (std::vector<std::string>{"ab", "c"}));

    // a longer list grows the storage
    svc_list three({"first line", "second", "x"});
    const bytes longer = serialize(three.record(9));
    ASSERT_TRUE(host::venc_response::deserialize_gop_svc_t(longer.data(), static_cast<uint32_t>(longer.size()), svc,
                                                           storage));
    EXPECT_EQ(storage.size(), 4 * 8 + longer.size());
    EXPECT_EQ(lines_of(svc), three.lines);

    svc_list one_empty({""});
    const bytes nine = serialize(one_empty.record(1));
    ASSERT_TRUE(host::venc_response::deserialize_gop_svc_t(nine.data(), 9, svc, storage));
    EXPECT_EQ(lines_of(svc), (std::vector<std::string>{""}));

    // an empty list: gop size kept, no list, storage emptied
    const bytes eight = {0x0C, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(host::venc_response::deserialize_gop_svc_t(eight.data(), 8, svc, storage));
    EXPECT_EQ(svc.u32GopSize, 12u);
    EXPECT_EQ(svc.s8SvcTCfg, nullptr);
    EXPECT_TRUE(storage.empty());
}

// Blobs come from the peer: the rebuild reads only inside `size` and refuses what does not fit,
// leaving the record and the storage as they were.
TEST(pkg_svc_blob, hostile_blobs_are_refused) {
    struct {
        const char* name;
        bytes blob;
        uint32_t size;  // as given to the rebuild
        const char* log;
    } cases[] = {
        {"size 0", {4, 0, 0, 0, 0, 0, 0, 0}, 0, nullptr},
        {"shorter than the header", {4, 0, 0, 0, 1}, 5, "shorter than its header"},
        {"count beyond the blob", {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, 10, "cannot hold 4294967295 strings"},
        {"one string too many", {4, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 'b', 0}, 12, "string 2 of 3 runs past"},
        {"missing terminator", {4, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 'c'}, 12, "string 1 of 2 runs past"},
        {"terminator beyond size", {4, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 0}, 10, "string 0 of 1 runs past"},
    };
    for (const auto& c : cases) {
        svc_list old({"kept"});
        ZV_VENC_GOP_SVC_T_T svc = old.record(77);
        std::vector<uint8_t> storage(5, 0xAA);
        log_capture::mark();
        EXPECT_FALSE(device::venc_response::deserialize_gop_svc_t(c.blob.data(), c.size, svc, storage)) << c.name;
        EXPECT_EQ(svc.u32GopSize, 77u) << c.name;
        EXPECT_EQ(svc.s8SvcTCfg, old.table.data()) << c.name;
        EXPECT_EQ(storage, bytes(5, 0xAA)) << c.name;
        if (c.log) {
            EXPECT_TRUE(log_capture::wait_for(c.log)) << c.name;
        }
    }
    ZV_VENC_GOP_SVC_T_T svc{nullptr, 3};
    std::vector<uint8_t> storage;
    EXPECT_FALSE(device::venc_response::deserialize_gop_svc_t(nullptr, 8, svc, storage));
    EXPECT_EQ(svc.u32GopSize, 3u);
}

namespace {

// The encoder's 224-byte channel attribute: the GOP attribute at 192, its mode first and the
// SVC-T record in the union at 200.
struct chn_attr {
    uint8_t venc_and_rc[192];
    int32_t enGopMode;
    uint32_t gap;
    ZV_VENC_GOP_SVC_T_T stSvcT;
    uint8_t union_rest[8];
};
static_assert(sizeof(chn_attr) == 224 && offsetof(chn_attr, stSvcT) == 200, "channel attribute layout");
constexpr int32_t gop_mode_svc_t = 2;

quil::pkg::head make_head(int32_t api) {
    return quil::pkg::head{quil::pkg::native_type(2, static_cast<uint32_t>(api)), 42, 0, 1, 2};
}

}  // namespace

// The encoder's attribute set and get, across the link: the list travels as a separate element
// and each receiver points its own copy of the attribute at its rebuilt list.
TEST(pkg_svc_loop, attribute_set_and_get) {
    svc_list cfg({"svc_t:layer=0", "svc_t:layer=1", ""});
    chn_attr attr{};
    std::memset(attr.venc_and_rc, 0x11, sizeof(attr.venc_and_rc));
    attr.enGopMode = gop_mode_svc_t;
    attr.stSvcT = cfg.record(30);

    // host: set the attribute of channel 3
    host::venc_request set;
    uint8_t* blob = nullptr;
    uint32_t blob_size = 0;
    ASSERT_TRUE(set.serialize_gop_svc_t(attr.stSvcT, blob, blob_size));
    const bool packed = set.pack(native::VENC_API::ZV_VENC_SetChnAttr, int32_t{3}, &attr, uint8_array{blob, blob_size});
    std::free(blob);
    ASSERT_TRUE(packed);
    unsigned size = 0;
    const uint8_t* frame = set.encode(make_head(native::ZV_VENC_SetChnAttr), size);
    ASSERT_NE(frame, nullptr);

    // card: the attribute's own pointer is meaningless here; the list is rebuilt from the blob
    device::venc_response card;
    ASSERT_TRUE(card.decode(frame, size));
    int32_t channel = 0;
    chn_attr card_attr{};
    uint8_array view{};
    ASSERT_TRUE(card.unpack(native::VENC_API::ZV_VENC_SetChnAttr, &channel, &card_attr, &view));
    EXPECT_EQ(channel, 3);
    ASSERT_EQ(card_attr.enGopMode, gop_mode_svc_t);
    std::vector<uint8_t> card_storage;
    ASSERT_TRUE(card.deserialize_gop_svc_t(view.data, view.size, card_attr.stSvcT, card_storage));
    EXPECT_EQ(card_attr.stSvcT.u32GopSize, 30u);
    EXPECT_EQ(lines_of(card_attr.stSvcT), cfg.lines);
    EXPECT_NE(card_attr.stSvcT.s8SvcTCfg, cfg.table.data());

    // card: answer a get with status, attribute and blob
    device::venc_request reply;
    ASSERT_TRUE(reply.serialize_gop_svc_t(card_attr.stSvcT, blob, blob_size));
    const bool replied =
        reply.pack(native::VENC_API::ZV_VENC_GetChnAttr, int32_t{0}, card_attr, uint8_array{blob, blob_size});
    std::free(blob);
    ASSERT_TRUE(replied);
    unsigned reply_size = 0;
    const uint8_t* reply_frame = reply.encode(make_head(native::ZV_VENC_GetChnAttr), reply_size);
    ASSERT_NE(reply_frame, nullptr);

    host::venc_response back;
    ASSERT_TRUE(back.decode(reply_frame, reply_size));
    int32_t status = -1;
    chn_attr host_attr{};
    ASSERT_TRUE(back.unpack(native::VENC_API::ZV_VENC_GetChnAttr, &status, &host_attr, &view));
    EXPECT_EQ(status, 0);
    std::vector<uint8_t> host_storage;
    ASSERT_TRUE(back.deserialize_gop_svc_t(view.data, view.size, host_attr.stSvcT, host_storage));
    EXPECT_EQ(lines_of(host_attr.stSvcT), cfg.lines);
    EXPECT_EQ(std::memcmp(host_attr.venc_and_rc, attr.venc_and_rc, sizeof(attr.venc_and_rc)), 0);

    // another mode sends an empty element, which the rebuild refuses
    chn_attr normal{};
    host::venc_request create;
    ASSERT_TRUE(create.pack(native::VENC_API::ZV_VENC_CreateChn, int32_t{1}, &normal, uint8_array{nullptr, 0}));
    frame = create.encode(make_head(native::ZV_VENC_CreateChn), size);
    ASSERT_TRUE(card.decode(frame, size));
    ASSERT_TRUE(card.get_arg(2, &view));
    EXPECT_EQ(view.size, 0u);
    EXPECT_FALSE(card.deserialize_gop_svc_t(view.data, view.size, card_attr.stSvcT, card_storage));
}
