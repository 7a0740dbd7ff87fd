// The proxy's two codecs: the IO package it writes for a run and the meta package it reads back
// as IO information.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "info_cache.hpp"
#include "npu.hpp"
#include "quil_npu_package.hpp"

namespace {

using quil::npu_package::io_meta;
using quil::npu_package::io_record;

// Copies the record out instead of casting the pointer, since a byte buffer promises no alignment
// for io_record. Nothing checks i, so the caller must keep it below the record count.
io_record record_at(const quil::npu::io_package& p, size_t i) {
    io_record r;
    std::memcpy(&r, p.view.data + i * sizeof r, sizeof r);
    return r;
}

TEST(IoPackage, BuffersBecomeRecordsOf96Bytes) {
    int32_t strides[] = {-1, 2, 3};
    ZV_ENGINE_IO_BUFFER_T buffers[2] = {};
    buffers[0].phyAddr = 0x40001000;
    buffers[0].pVirAddr = reinterpret_cast<void*>(0x7f00);
    buffers[0].nSize = 0xFFFFFFFFu;
    buffers[0].pStride = strides;
    buffers[0].nStrideSize = 3;
    buffers[0].u64Reserved[0] = 99;  // never sent
    buffers[1].phyAddr = 0x40002000;
    buffers[1].pStride = reinterpret_cast<int32_t*>(0x1);  // not read: no strides
    uint32_t count = 2;
    auto p = quil::npu::encode_io_package(buffers, &count);
    ASSERT_TRUE(p);
    // Two records of 96 bytes give 2 * 96 = 192.
    ASSERT_EQ(p->view.size, 192u);
    const io_record first = record_at(*p, 0), second = record_at(*p, 1);
    EXPECT_EQ(first.phy, 0x40001000u);
    EXPECT_EQ(first.vir, 0x7f00u);
    EXPECT_EQ(first.size, 0xFFFFFFFFu) << "zero-extended";
    EXPECT_EQ(first.stride_count, 3u);
    EXPECT_EQ(first.stride[0], -1) << "sign-extended: all bits set";
    EXPECT_EQ(static_cast<uint64_t>(first.stride[0]), ~0ull);
    EXPECT_EQ(first.stride[2], 3);
    // Whole records are sent, so an unused slot must hold 0 and not leftover memory.
    EXPECT_EQ(first.stride[3], 0);
    EXPECT_EQ(second.stride_count, 0u);
    for (int64_t s : second.stride)
        EXPECT_EQ(s, 0);

    // With a count of 0 the array is never dereferenced, so null is allowed. The result is an
    // empty package and not a null pointer, because null is how the encoder reports a refusal.
    uint32_t none = 0;
    auto empty = quil::npu::encode_io_package(nullptr, &none);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->view.size, 0u);
}

// Holds the stride limit from both sides, 9 refused and 8 accepted, and also refuses a stride
// count that comes without a stride pointer.
TEST(IoPackage, BuffersARecordCannotCarryAreRefused) {
    int32_t strides[9] = {};
    ZV_ENGINE_IO_BUFFER_T nine{};
    nine.pStride = strides;
    nine.nStrideSize = 9;
    ZV_ENGINE_IO_BUFFER_T missing{};
    missing.nStrideSize = 2;  // strides announced, none given
    uint32_t one = 1;
    EXPECT_FALSE(quil::npu::encode_io_package(&nine, &one));
    EXPECT_FALSE(quil::npu::encode_io_package(&missing, &one));
    // Only the count changes from the refused buffer, which shows that the count alone caused the
    // refusal.
    nine.nStrideSize = 8;
    EXPECT_TRUE(quil::npu::encode_io_package(&nine, &one));
}

// A meta package as the worker writes it.
std::string package(const std::vector<std::pair<io_meta, std::string>>& metas) {
    // All records of a package share one width, set by the longest name plus its zero byte, so a
    // reader can find the width by dividing the size by the count.
    size_t longest = 0;
    for (auto& m : metas)
        longest = std::max(longest, m.second.size() + 1);
    std::string out;
    for (auto& m : metas) {
        // The zero fill both terminates the name and pads a shorter one up to the common width.
        std::string rec(sizeof(io_meta) + longest, '\0');
        std::memcpy(rec.data(), &m.first, sizeof m.first);
        std::memcpy(rec.data() + sizeof(io_meta), m.second.data(), m.second.size());
        out += rec;
    }
    return out;
}

// Borrows the string's bytes without copying them, so the string has to outlive every use of the
// view.
quil::pkg::uint8_array view(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size())};
}

TEST(MetaPackage, RecordsBecomeHostMetas) {
    io_meta plain{};
    plain.layout = 2;
    plain.format = 3;
    plain.color = quil::npu_package::no_color;
    plain.size = 4800;
    plain.dim = 4;
    plain.shape[0] = 1, plain.shape[1] = 3, plain.shape[2] = 224, plain.shape[3] = 224;
    // Starts as a copy, so the second record differs from the first only in the fields set below.
    io_meta rich = plain;
    rich.color = 4;
    rich.dim = 2;
    rich.stride[0] = 12, rich.stride[1] = 6;
    const std::string bytes = package({{plain, "images"}, {rich, "y"}});
    // The longest name, "images", takes 7 bytes with its zero; added to the 88 bytes of io_meta
    // that makes 95 per record.
    ASSERT_EQ(bytes.size(), 2u * 95u);
    // The output side is an empty view with a count of 0, and the 4 comes back as nMaxBatchSize.
    ZV_ENGINE_IO_INFO_T* info = quil::npu::decode_info(view(bytes), 2, {nullptr, 0}, 0, 4, 0);
    ASSERT_NE(info, nullptr);
    const ZV_ENGINE_IOMETA_T& a = info->pInputs[0];
    EXPECT_STREQ(a.pName, "images");
    ASSERT_EQ(a.nShapeSize, 4);
    EXPECT_EQ(a.pShape[2], 224);
    EXPECT_EQ(a.eLayout, ZV_ENGINE_TENSOR_LAYOUT_NCHW);
    EXPECT_EQ(a.eDataType, ZV_ENGINE_DT_FLOAT32);
    EXPECT_EQ(a.nSize, 4800u);
    EXPECT_EQ(a.pExtraMeta, nullptr) << "colour -1: no extra record";
    EXPECT_EQ(a.pStride, nullptr) << "first stride 0: no strides";
    const ZV_ENGINE_IOMETA_T& b = info->pInputs[1];
    EXPECT_STREQ(b.pName, "y");
    ASSERT_NE(b.pExtraMeta, nullptr);
    EXPECT_EQ(b.pExtraMeta->eColorSpace, ZV_ENGINE_CS_NV12);
    ASSERT_NE(b.pStride, nullptr);
    EXPECT_EQ(b.pStride[1], 6);
    EXPECT_EQ(info->nOutputSize, 0u);
    EXPECT_EQ(info->nMaxBatchSize, 4u);
    // The decoded information belongs to the caller and is given back through release_info.
    quil::npu::release_info(info);
}

// Packages that do not hold `count` well-formed records are refused whole.
TEST(MetaPackage, MalformedPackagesAreRefused) {
    io_meta m{};
    m.color = quil::npu_package::no_color;
    m.dim = 1;
    const std::string good = package({{m, "abc"}, {m, "d"}});  // 2 x 92
    io_meta deep = m;
    deep.dim = 9;
    std::string unterminated = package({{m, "abc"}});
    // A lone record has no padding beyond its name's zero byte, so overwriting the last byte
    // removes the only terminator.
    unterminated.back() = 'x';
    struct row {
        const char* what;
        std::string bytes;
        uint32_t count;
    };
    // The good package is 2 * 92 = 184 bytes, so the first row offers 183 bytes for 2 records. The
    // second row is exactly two bare io_meta with no byte left for a name.
    const row rows[] = {
        {"size not a multiple of the count", good.substr(0, good.size() - 1), 2},
        {"records without room for a name", std::string(2 * sizeof(io_meta), '\0'), 2},
        {"name without its zero byte", unterminated, 1},
        {"more than 8 dimensions", package({{deep, "abc"}}), 1},
        {"bytes for no record", good, 0},
        {"count without bytes", std::string(), 1},
    };
    for (const row& x : rows) {
        ZV_ENGINE_IO_INFO_T* info = quil::npu::decode_info(view(x.bytes), x.count, {nullptr, 0}, 0, 0, 0);
        EXPECT_EQ(info, nullptr) << x.what;
        // In the passing case this releases null. If the expectation above fails the loop carries
        // on, and the unexpected result is still released.
        quil::npu::release_info(info);
    }
    // The unaltered package decodes, so the refusals above come from what each row changed.
    ZV_ENGINE_IO_INFO_T* info = quil::npu::decode_info(view(good), 2, {nullptr, 0}, 0, 0, 0);
    ASSERT_NE(info, nullptr);
    // The second name begins at 92 + 88 = 180, past the padding of the first record.
    EXPECT_STREQ(info->pInputs[1].pName, "d");
    quil::npu::release_info(info);
}

}  // namespace
