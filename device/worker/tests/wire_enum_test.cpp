// The worker's check of enumerations from the host: values are judged by their integer image
// before anything reads them as the enum, through nested records, arrays, the union member a
// record's selector picks and the entries a count names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "worker/native/media/frame.hpp"
#include "worker/native/media/fuzz/wire_enum_probe.hpp"

namespace {

using namespace quil::worker::media;

// A copy of `rec` with the 4 bytes at `off` set to `value`.
template <class T>
T poke(T rec, size_t off, int32_t value) {
    std::memcpy(reinterpret_cast<unsigned char*>(&rec) + off, &value, sizeof value);
    return rec;
}

template <class T>
std::string fault_of(const T& rec) {
    wire_fault f;
    if (wire_ok(rec, &f))
        return "ok";
    return std::string(f.field) + "=" + std::to_string(f.value);
}

// An element of enumeration type E whose four bytes are `value`, judged as the worker judges it
// (never held in an E).
template <class E>
std::string element(int32_t value) {
    unsigned char image[sizeof(E)];
    std::memcpy(image, &value, sizeof image);
    wire_check c(image);
    if (c.field<E>("value", 0))
        return "ok";
    return std::string(c.fault().field) + "=" + std::to_string(c.fault().value);
}

TEST(WireEnum, PlainValuesAreJudgedByTheirImage) {
    struct row {
        const char* what;
        std::string got, want;
    } rows[] = {
        {"bool 1", element<ZV_BOOL>(1), "ok"},
        {"bool 2", element<ZV_BOOL>(2), "value=2"},
        // the underlying type of a non-negative enumeration is unsigned: -1 is far out of range
        {"bool -1", element<ZV_BOOL>(-1), "value=4294967295"},
        {"last mode", element<ZV_DMADIM_XFER_MODE_E>(ZV_DMADIM_CHECKSUM), "ok"},
        {"sentinel", element<ZV_DMADIM_XFER_MODE_E>(ZV_DMADIM_MODE_BUTT), "value=6"},
        {"mode 99", element<ZV_DMADIM_XFER_MODE_E>(99), "value=99"},
        {"log level -1", element<ZV_LOG_LEVEL_E>(-1), "value=-1"},
        {"module 255", element<ZV_MOD_ID_E>(255), "ok"},
        {"module 256", element<ZV_MOD_ID_E>(256), "value=256"},
        {"format invalid", element<ZV_IMG_FORMAT_E>(ZV_FORMAT_INVALID), "ok"},
        {"format max", element<ZV_IMG_FORMAT_E>(ZV_FORMAT_MAX), "value=225"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(WireEnum, NestedFieldsAndArraysAreWalked) {
    ZV_VIDEO_FRAME_INFO_T frame{};
    const size_t mode =
        offsetof(ZV_VIDEO_FRAME_INFO_T, stVFrame) + offsetof(ZV_VIDEO_FRAME_T, stCompressInfo) +
        offsetof(ZV_FRAME_COMPRESS_INFO_T, enCompressMode);
    ZV_VDEC_USRPIC_T pic{};
    ZV_POOL_FLOORPLAN_T plan{};
    struct row {
        const char* what;
        std::string got, want;
    } rows[] = {
        {"zeroed frame", fault_of(frame), "ok"},
        {"compression three levels down", fault_of(poke(frame, mode, 3)), "enCompressMode=3"},
        {"end of stream", fault_of(poke(frame, offsetof(ZV_VIDEO_FRAME_INFO_T, bEndOfStream), 2)), "bEndOfStream=2"},
        {"third frame of a record array",
         fault_of(poke(pic, offsetof(ZV_VDEC_USRPIC_T, stFrmInfo) + 2 * sizeof(ZV_VIDEO_FRAME_INFO_T) + mode, 7)),
         "enCompressMode=7"},
        {"last of a bool array", fault_of(poke(pic, offsetof(ZV_VDEC_USRPIC_T, bEnable) + 8, 5)), "bEnable=5"},
        {"pool 63 of the floor plan",
         fault_of(poke(plan, 63 * sizeof(ZV_POOL_CONFIG_T) + offsetof(ZV_POOL_CONFIG_T, CacheMode), 2)),
         "CacheMode=2"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(WireEnum, OnlyTheMemberTheSelectorPicksIsRead) {
    // GDC work attributes: the fisheye member for the fisheye type only
    ZV_IVPS_GDC_ATTR_T gdc{};
    const size_t mount = offsetof(ZV_IVPS_GDC_ATTR_T, tFisheyeAttr) + offsetof(ZV_IVPS_FISHEYE_ATTR_T, eMountMode);
    const ZV_IVPS_GDC_ATTR_T bad_mount = poke(gdc, mount, 9);
    // fisheye regions: as many as the count names
    ZV_IVPS_GDC_ATTR_T regions = poke(gdc, offsetof(ZV_IVPS_GDC_ATTR_T, eGdcType), ZV_IVPS_GDC_FISHEYE);
    const size_t view3 = offsetof(ZV_IVPS_GDC_ATTR_T, tFisheyeAttr) + offsetof(ZV_IVPS_FISHEYE_ATTR_T, tFisheyeRgnAttr) +
                         3 * sizeof(ZV_IVPS_FISHEYE_RGN_ATTR_T);
    regions = poke(regions, view3, 8);
    ZV_IVPS_GDC_ATTR_T three = regions, four = regions;
    three.tFisheyeAttr.nRgnNum = 3;
    four.tFisheyeAttr.nRgnNum = 4;
    // pipeline filters: a filter that is not engaged is not read beyond its switch
    ZV_IVPS_PIPELINE_ATTR_T pipe{};
    const size_t last = offsetof(ZV_IVPS_PIPELINE_ATTR_T, tFilter) + 11 * sizeof(ZV_IVPS_FILTER_T);
    const size_t compress = last + offsetof(ZV_IVPS_FILTER_T, tCompressInfo);
    const ZV_IVPS_PIPELINE_ATTR_T idle = poke(pipe, compress, 5);
    const ZV_IVPS_PIPELINE_ATTR_T engaged = poke(idle, last + offsetof(ZV_IVPS_FILTER_T, bEngage), 1);
    struct row {
        const char* what;
        std::string got, want;
    } rows[] = {
        {"user map type, fisheye bytes", fault_of(poke(bad_mount, 0, ZV_IVPS_GDC_MAP_USER)), "ok"},
        {"fisheye type", fault_of(poke(bad_mount, 0, ZV_IVPS_GDC_FISHEYE)), "eMountMode=9"},
        {"GDC type 77", fault_of(poke(gdc, 0, 77)), "eGdcType=77"},
        {"fourth region, three named", fault_of(three), "ok"},
        {"fourth region, four named", fault_of(four), "eViewMode=8"},
        {"idle filter", fault_of(idle), "ok"},
        {"engaged filter", fault_of(engaged), "enCompressMode=5"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(WireEnum, ArrayBlobsAreCheckedRecordByRecord) {
    ZV_OSD_BMP_ATTR_T osd{};
    EXPECT_EQ(fault_of(poke(osd, offsetof(ZV_OSD_BMP_ATTR_T, enRgbFormat), 4000)), "enRgbFormat=4000");
    EXPECT_TRUE(records_in_range("osd", &osd, 0));
    const ZV_OSD_BMP_ATTR_T items[2] = {osd, poke(osd, offsetof(ZV_OSD_BMP_ATTR_T, bColorInv), 3)};
    EXPECT_TRUE(records_in_range("osd", items, 1));
    EXPECT_FALSE(records_in_range("osd", items, 2));
}

// Random images of every element type, their 4-byte words mostly small: what the check admits
// loads as the enum types without a fault in the sanitizer build.
TEST(WireEnum, AdmittedImagesLoadAsTheirTypes) {
    std::mt19937 rng(62);
    const int32_t words[] = {0, 0, 0, 1, 1, 2, 3, 4, 5, 8, 9, 12, 224, 225, 255, 256, -1, -2, 1000};
    for (size_t t = 0; t < probe::type_count; ++t) {
        const size_t n = probe::size(t);
        std::vector<uint64_t> image((n + 7) / 8);
        const size_t one_in = std::max<size_t>(4, n / 32);  // some eight words set in a large record
        int admitted = 0;
        for (int k = 0; k < 300; ++k) {
            auto* bytes = reinterpret_cast<unsigned char*>(image.data());
            for (size_t at = 0; at + 4 <= n; at += 4) {
                const int32_t w = rng() % one_in == 0 ? words[rng() % (sizeof words / sizeof words[0])] : 0;
                std::memcpy(bytes + at, &w, 4);
            }
            admitted += probe::run(t, bytes) ? 1 : 0;
        }
        EXPECT_GT(admitted, 0) << "type " << t;
    }
}

}  // namespace
