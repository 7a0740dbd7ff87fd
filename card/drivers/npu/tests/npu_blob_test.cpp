// The driver's reading of NPU model blobs written by the test writer: the checks of a model
// creation in their order with their messages, what a good blob yields, and a truncation and
// bit-flip sweep over a valid blob (run under ASan: no read leaves the blob).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "npu_log.h"
#include "npu_model_blob.h"
#include "quil_test_npu_blob.hpp"
#include "zv_osal_host.h"

namespace nb = quil::test::npu_blob;

namespace {

// The log hook takes a plain function without a context argument, so the captured lines live at
// namespace scope instead of in the fixture. This mutex guards g_log on every access, by the sink
// and by the test body alike.
std::mutex g_log_mtx;
std::vector<std::string> g_log;

// Builds a std::string from the line, so the logger's buffer need not outlive the call. The level
// argument is ignored; tests tell errors apart by the text of the line.
void sink(int, const char* line) {
    std::lock_guard<std::mutex> lock(g_log_mtx);
    g_log.emplace_back(line);
}

class npu_blob : public ::testing::Test {
protected:
    // Also called by hand between the rows of a table, where it serves to empty the log. It may
    // run any number of times per test, and it leaves m_info as the last parse left it.
    void SetUp() override {
        zv_osal_set_log_sink(sink);
        std::lock_guard<std::mutex> lock(g_log_mtx);
        g_log.clear();
    }
    void TearDown() override { zv_osal_set_log_sink(nullptr); }

    // Takes the options by value so that a table row can pass its own. They are positional: the
    // SoC type, a flag for shared weights, a flag for preallocated weights and the preallocated
    // size in bytes. The default is a plain model with neither flag. The blob must stay alive for
    // as long as pointers in m_info are followed.
    int parse(const std::vector<uint8_t>& blob, npu_blob_opts_t opts = {NPU_BLOB_SOC_TYPE, 0, 0, 0}) {
        return npu_model_blob_parse(blob.data(), static_cast<uint32_t>(blob.size()), &opts, &m_info);
    }
    // Substring search over the lines since the last SetUp, so a prefix put in front of a message
    // does not matter.
    static bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(g_log_mtx);
        for (const auto& l : g_log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Serves as failure text and as something to assert on. It takes g_log_mtx itself, and
    // std::mutex is not recursive, so a caller must not hold the lock.
    static std::string error_lines() {
        std::lock_guard<std::mutex> lock(g_log_mtx);
        std::string out;
        for (const auto& l : g_log)
            if (l.find("[Error]") != std::string::npos) out += l + "\n";
        return out;
    }

    npu_blob_info_t m_info{};
};

TEST_F(npu_blob, simple_model_yields_its_parts) {
    auto blob = nb::build(nb::simple_model());
    // ASSERT rather than EXPECT: the checks below follow pointers in m_info, which mean nothing
    // after a failed parse.
    ASSERT_EQ(parse(blob), 0) << error_lines();
    EXPECT_EQ(m_info.model_type, 1);
    EXPECT_EQ(std::string(m_info.name, m_info.name_len), "simple");
    EXPECT_EQ(m_info.wbt_num, 2u);
    EXPECT_EQ(m_info.wbt_size, 16u);
    EXPECT_EQ(m_info.word_num, 64u);
    // Index 63 is the last of the 64 words, so this reads the end of the code; the expected value
    // is 0x103f.
    EXPECT_EQ(npu_model_blob_word(&m_info, 63), 0x1000u + 63);
    ASSERT_EQ(m_info.seg_num, 2u);  // the kind-0 segment is skipped
    EXPECT_EQ(m_info.seg[0].eu_class, 0);
    EXPECT_EQ(m_info.seg[0].has_param, 1);
    EXPECT_EQ(m_info.seg[0].param, 7u);
    // Offset 32 plus size 32 is 64, the word count, so this segment ends exactly where the code
    // does.
    EXPECT_EQ(m_info.seg[1].eu_class, 2);
    EXPECT_EQ(m_info.seg[1].offset, 32u);
    EXPECT_EQ(m_info.seg[1].size, 32u);
    EXPECT_EQ(m_info.input_num, 2);
    EXPECT_EQ(m_info.io_num, 3);
    EXPECT_EQ(m_info.ringbuf_num, 1);
    EXPECT_EQ(m_info.ringbuf_size, 0x10000u);
    EXPECT_EQ(m_info.ocm_usage, 0x1000u);
    EXPECT_EQ(m_info.ocm_reserved, 128u);  // 100 rounded up to 32
    EXPECT_EQ(m_info.ocm_slot, 1);
    EXPECT_EQ(m_info.wbt_slot, 5);
    EXPECT_EQ(m_info.swap_slot, 6);
    const uint16_t slots[] = {2, 3, 4};
    const uint32_t sizes[] = {0x1000, 0x2000, 0x800}, kinds[] = {0, 2, 0}, dirs[] = {0, 0, 1};
    // One index runs over inputs and then outputs: with two inputs and three IOs, index 2 is the
    // first output, which is why only the last direction is 1.
    for (uint32_t i = 0; i < 3; ++i) {
        npu_blob_io_t io;
        ASSERT_EQ(npu_model_blob_io(&m_info, i, &io), 0);
        EXPECT_EQ(io.slot, slots[i]);
        EXPECT_EQ(io.size, sizes[i]);
        EXPECT_EQ(io.kind, kinds[i]);
        EXPECT_EQ(io.direction, dirs[i]);
    }
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    const char* name = nullptr;
    uint32_t name_len = 0;
    // Index 1 is the last weight set and byte 15 its last byte. Index 2 equals wbt_num and must be
    // refused below.
    ASSERT_EQ(npu_model_blob_wbt(&m_info, 1, &data, &len, &name, &name_len), 0);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(data[15], 0xB2);
    EXPECT_EQ(std::string(name, name_len), "w1");
    EXPECT_NE(npu_model_blob_wbt(&m_info, 2, &data, &len, &name, &name_len), 0);
    // Starts at a value the model does not have, so the 1 expected below must have been written by
    // the call.
    uint32_t type = 9;
    EXPECT_EQ(model_get_dot_qev_type(blob.data(), static_cast<uint32_t>(blob.size()), &type), 0u);
    EXPECT_EQ(type, 1u);
}

// One broken model: `change` spoils a fresh simple model, and `message` is text that the log must
// then contain. Rows that leave out `opts` use the same defaults as parse().
struct reject_case {
    const char* what;
    std::function<void(nb::model&)> change;
    const char* message;
    npu_blob_opts_t opts = {NPU_BLOB_SOC_TYPE, 0, 0, 0};
};

TEST_F(npu_blob, malformed_models_fail_with_their_message) {
    using seg = nb::segment;
    // A seg lists kind, EU class, size and offset first, the last two in words. Size 5 at offset
    // 60 ends at 65 of 64 words. Size 8 at 0xfffffffc would wrap to 4 in 32 bits and look in
    // range. Reserved OCM of 0xfffffff0 passes 2^32 when rounded up to 32. For the preallocation,
    // 3145729 bytes do not divide by three sets, and 64 bytes do not match two sets of 16.
    const reject_case cases[] = {
        {"soc type 3", [](nb::model& m) { m.target->soc_type = 3; }, "dot qev soc_type error"},
        {"soc type absent", [](nb::model& m) { m.target->soc_type.reset(); }, "dot qev soc_type error"},
        {"target absent", [](nb::model& m) { m.target.reset(); }, "dot qev soc_type error"},
        {"mcode absent", [](nb::model& m) { m.code.reset(); }, "dot qev format error"},
        {"segments absent", [](nb::model& m) { m.code->segments.reset(); }, "dot qev format error"},
        {"eu class 5", [](nb::model& m) { m.code->segments->push_back(seg{1, 5, 4, 0, {}, {}}); }, "eu type error"},
        {"segment one word over", [](nb::model& m) { m.code->segments->push_back(seg{1, 3, 5, 60, {}, {}}); },
         "dot qev format error"},
        {"offset near 2^32", [](nb::model& m) { m.code->segments->push_back(seg{1, 3, 8, 0xfffffffcu, {}, {}}); },
         "dot qev format error"},
        {"17 loaded segments",
         [](nb::model& m) { m.code->segments = std::vector<seg>(17, seg{1, 0, 1, 0, {}, {}}); }, "dot qev format error"},
        {"wbt sizes differ",
         [](nb::model& m) { m.wbts->push_back(nb::wbt{std::vector<uint8_t>(8, 1), "w2"}); }, "wbt size error"},
        {"wbt binding without name", [](nb::model& m) { m.io->wbt_bindings->at(0).name.reset(); }, "wbt name error"},
        {"wbt binding not mapped", [](nb::model& m) { m.io->wbt_bindings->at(0).name = "nope"; },
         "get wbt rtv index error"},
        {"ring without name", [](nb::model& m) { m.io->ring_buffers->at(0).name.reset(); }, "ringbuffer name error"},
        {"ring not mapped", [](nb::model& m) { m.io->ring_buffers->at(0).name = "nope"; }, "get swap index error"},
        {"input without name", [](nb::model& m) { m.io->inputs->at(1).name.reset(); }, "iftrs[1] name error"},
        {"input not mapped", [](nb::model& m) { m.io->inputs->at(0).name = "IN0"; }, "get iftrs rtv index error"},
        {"output without name", [](nb::model& m) { m.io->outputs->at(0).name.reset(); }, "oftrs[0] name error"},
        {"output not mapped", [](nb::model& m) { m.io->outputs->at(0).name = "o"; }, "get oftrs rtv index error"},
        {"ocm reserved wraps", [](nb::model& m) { m.runtime->ocm_reserved_size = 0xfffffff0u; }, "dot qev format error"},
        {"prealloc not divisible",
         [](nb::model& m) { m.wbts = std::vector<nb::wbt>(3, nb::wbt{{}, "e"}); }, "prealloc_wbt size error",
         {NPU_BLOB_SOC_TYPE, 0, 1, 3u * 1048576 + 1}},
        {"prealloc mismatch", [](nb::model&) {}, "prealloc wbt size mismatch", {NPU_BLOB_SOC_TYPE, 0, 1, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the log, so that a message left by an earlier row cannot satisfy this one.
        SetUp();
        // Every row starts from a new model; changes never add up from row to row.
        auto m = nb::simple_model();
        c.change(m);
        // The built blob is a temporary that dies with this statement. That is fine for a rejected
        // model, since m_info is not read afterwards.
        EXPECT_EQ(parse(nb::build(m), c.opts), -1);
        EXPECT_TRUE(logged(c.message)) << error_lines();
        const std::string msg = c.message;
        // Failures found while reading the weights carry a second line, "model_parse_wbt error".
        // The comparison works both ways: weight rows must log it and the others must not. "wbt
        // name error" and "get wbt rtv index error" concern the bindings, so they count among the
        // others.
        bool weight_check = msg == "wbt size error" || msg.find("prealloc") != std::string::npos;
        EXPECT_EQ(logged("model_parse_wbt error"), weight_check);
    }
    std::vector<uint8_t> blob = nb::build(nb::simple_model());
    SetUp();
    // The parser is called directly because parse() always passes options and a matching size.
    // Here the pointer is null with a nonzero size, then valid with size 0.
    EXPECT_EQ(npu_model_blob_parse(nullptr, 16, nullptr, &m_info), -1);
    EXPECT_EQ(npu_model_blob_parse(blob.data(), 0, nullptr, &m_info), -1);
    EXPECT_TRUE(logged("parameter error"));
    uint32_t type = 0;
    // The type query has its own error code instead of -1, and gives it for an empty blob, for one
    // of three bytes and for a null result pointer.
    EXPECT_EQ(model_get_dot_qev_type(blob.data(), 0, &type), 0x80060084u);
    EXPECT_EQ(model_get_dot_qev_type(blob.data(), 3, &type), 0x80060084u);
    EXPECT_EQ(model_get_dot_qev_type(blob.data(), static_cast<uint32_t>(blob.size()), nullptr), 0x80060084u);
}

TEST_F(npu_blob, accepted_edge_cases) {
    using seg = nb::segment;
    // The counterpart of reject_case: `check` runs on the parsed result, and the row's blob is
    // still alive at that point.
    struct accept_case {
        const char* what;
        std::function<void(nb::model&)> change;
        std::function<void(npu_blob_info_t&)> check;
        npu_blob_opts_t opts = {NPU_BLOB_SOC_TYPE, 0, 0, 0};
    };
    // Several rows sit right beside a rejected one. Size 4 at offset 60 ends at word 64 and passes
    // where size 5 fails, and 16 loaded segments pass where 17 fail.
    const accept_case cases[] = {
        {"empty segment vector", [](nb::model& m) { m.code->segments = std::vector<seg>{}; },
         [](npu_blob_info_t& i) { EXPECT_EQ(i.seg_num, 0u); }},
        {"segment ends at the last word", [](nb::model& m) { m.code->segments->push_back(seg{1, 3, 4, 60, {}, {}}); },
         [](npu_blob_info_t& i) { EXPECT_EQ(i.seg_num, 3u); }},
        {"kind 0 and 2 skipped, size 0 reported",
         [](nb::model& m) {
             // Class 9 goes unnoticed here because kinds 0 and 2 are skipped before their class
             // matters; a kind 1 segment with class 5 is rejected. The third entry is of the
             // loaded kind but has size 0, so it is not counted either.
             m.code->segments = std::vector<seg>{seg{0, 9, 4, 0, {}, {}}, seg{2, 9, 4, 0, {}, {}}, seg{1, 1, 0, 0, {}, {}}};
         },
         [](npu_blob_info_t& i) { EXPECT_EQ(i.seg_num, 0u); }},
        {"16 loaded segments", [](nb::model& m) { m.code->segments = std::vector<seg>(16, seg{1, 4, 1, 63, {}, {}}); },
         [](npu_blob_info_t& i) { EXPECT_EQ(i.seg_num, 16u); }},
        {"duplicate map name: the later wins",
         [](nb::model& m) { m.runtime->name_to_index->push_back(nb::map_entry{"in1", 9}); },
         [](npu_blob_info_t& i) {
             // IO 1 has slot 3 in the simple model; the entry appended for the same name replaces
             // that with 9.
             npu_blob_io_t io;
             ASSERT_EQ(npu_model_blob_io(&i, 1, &io), 0);
             EXPECT_EQ(io.slot, 9);
         }},
        {"map entry without index is slot 0",
         [](nb::model& m) { m.runtime->name_to_index->push_back(nb::map_entry{"wbt", {}}); },
         [](npu_blob_info_t& i) { EXPECT_EQ(i.wbt_slot, 0); }},
        {"runtime absent: every slot 0",
         [](nb::model& m) { m.runtime.reset(); },
         [](npu_blob_info_t& i) {
             // An absent runtime table differs from a name missing in a present one: here the
             // lookups yield slot 0, whereas an unmapped IO name fails the parse. Index 2 is the
             // output.
             EXPECT_EQ(i.ocm_slot + i.wbt_slot + i.swap_slot, 0);
             npu_blob_io_t io;
             ASSERT_EQ(npu_model_blob_io(&i, 2, &io), 0);
             EXPECT_EQ(io.slot, 0);
         }},
        {"ring size 0: no ring buffer, name still resolved",
         [](nb::model& m) { m.io->ring_buffers->at(0).size = 0; },
         [](npu_blob_info_t& i) {
             // Slot 6 is what the simple model gives, so the name lookup does not depend on the
             // ring's size.
             EXPECT_EQ(i.ringbuf_num, 0);
             EXPECT_EQ(i.swap_slot, 6);
         }},
        {"tensor size above 32 bits keeps the low bits",
         [](nb::model& m) { m.io->inputs->at(0).size = 0x100000010ull; },
         [](npu_blob_info_t& i) {
             // 0x100000010 cut to 32 bits leaves 0x10.
             npu_blob_io_t io;
             ASSERT_EQ(npu_model_blob_io(&i, 0, &io), 0);
             EXPECT_EQ(io.size, 0x10u);
         }},
        {"later empty weight set tolerated",
         [](nb::model& m) { m.wbts->push_back(nb::wbt{std::vector<uint8_t>{}, {}}); },
         [](npu_blob_info_t& i) {
             // A data vector that is present but empty counts as a third set and is exempt from
             // the equal-size rule. In the next row the vector is absent altogether, and the count
             // stays at 2.
             EXPECT_EQ(i.wbt_num, 3u);
             EXPECT_EQ(i.wbt_size, 16u);
         }},
        {"entries without data are not counted",
         [](nb::model& m) { m.wbts->push_back(nb::wbt{{}, "x"}); },
         [](npu_blob_info_t& i) { EXPECT_EQ(i.wbt_num, 2u); }},
        {"prealloc splits data-less entries", [](nb::model& m) { m.wbts = std::vector<nb::wbt>(3, nb::wbt{{}, {}}); },
         [](npu_blob_info_t& i) {
             // 3145728 preallocated bytes over three entries give 1048576 each. With
             // preallocation, entries without data do count.
             EXPECT_EQ(i.wbt_num, 3u);
             EXPECT_EQ(i.wbt_size, 1048576u);
         },
         {NPU_BLOB_SOC_TYPE, 0, 1, 3u * 1048576}},
        {"shared weights: wbts not read", [](nb::model& m) { m.wbts->push_back(nb::wbt{std::vector<uint8_t>(3), {}}); },
         [](npu_blob_info_t& i) { EXPECT_EQ(i.wbt_num, 0u); }, {NPU_BLOB_SOC_TYPE, 1, 0, 0}},
        {"ignored root slots 0 and 7", [](nb::model& m) { m.extra_u32 = {{0, 5}, {7, 9}}; },
         [](npu_blob_info_t& i) { EXPECT_EQ(i.io_num, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto m = nb::simple_model();
        c.change(m);
        const auto blob = nb::build(m);  // the results point into it
        // A failed ASSERT leaves the whole test, so later rows do not run; the trace names the
        // row. An ASSERT inside a `check` lambda leaves only that lambda.
        ASSERT_EQ(parse(blob, c.opts), 0) << error_lines();
        c.check(m_info);
    }
    SetUp();
    auto m = nb::simple_model();
    m.code->segments = std::vector<seg>{seg{1, 1, 0, 0, {}, {}}};
    // A loaded segment of size 0 is an error in the log but not in the result: the parse still
    // returns 0. The blob is gone after this line, so only the log is examined.
    ASSERT_EQ(parse(nb::build(m)), 0);
    EXPECT_NE(error_lines().find("mcode[0] size is 0"), std::string::npos);
}

// A blob of many IOs and many runtime names: every IO's slot is a search of the names, so their
// product is bounded; a large model within it still parses.
TEST_F(npu_blob, io_count_times_runtime_names_is_bounded) {
    // Builds a model with `ios` tensors, alternating between inputs and outputs, and maps the
    // first `names` of them.
    auto wide = [](uint32_t ios, uint32_t names) {
        auto m = nb::simple_model();
        m.io->inputs = std::vector<nb::tensor>{};
        m.io->outputs = std::vector<nb::tensor>{};
        // Starts from the simple model's own map, because its weight and ring bindings are kept
        // and must still resolve.
        std::vector<nb::map_entry> map = *m.runtime->name_to_index;
        for (uint32_t i = 0; i < ios; ++i) {
            std::string name = "io" + std::to_string(i);
            (i % 2 ? m.io->outputs : m.io->inputs)->push_back({name, 16, {}});
            // Slots run from 2 to 1001 and then repeat, so large models have several IOs on one
            // slot.
            if (i < names) map.push_back({name, 2 + i % 1000});
        }
        for (uint32_t i = ios; i < names; ++i) map.push_back({"spare" + std::to_string(i), 1u});
        m.runtime->name_to_index = map;
        return nb::build(m);
    };
    // 500 IOs times 500 names is 250,000 searches at most and passes; 2100 times 2100 is 4,410,000
    // and is refused. The few names of the simple model come on top in both. Only the plain count
    // io_num is read after the temporary blob has gone.
    ASSERT_EQ(parse(wide(500, 500)), 0) << error_lines();
    EXPECT_EQ(m_info.io_num, 500u);
    EXPECT_EQ(parse(wide(2100, 2100)), -1);
    EXPECT_TRUE(logged("runtime names are more than a model holds")) << error_lines();
}

// Every prefix of a valid blob and every single-bit flip of it: the reader answers (accepts or
// rejects with a message) and never reads outside the blob (the copy has the exact size).
TEST_F(npu_blob, truncation_and_bit_flip_sweep) {
    const std::vector<uint8_t> blob = nb::build(nb::simple_model());
    int rejected = 0;
    for (size_t n = 0; n < blob.size(); ++n) {
        std::vector<uint8_t> cut(blob.begin(), blob.begin() + static_cast<long>(n));
        // The log level is a global that TearDown does not restore, so the last line of the test
        // sets it back to 4.
        g_npu_log_level = 1;
        // The data() of an empty vector may be null, so the zero-length prefix borrows the full
        // blob's pointer and tests the size alone.
        int rc = npu_model_blob_parse(n ? cut.data() : blob.data(), static_cast<uint32_t>(n), nullptr, &m_info);
        rejected += rc != 0;
    }
    EXPECT_EQ(rejected, static_cast<int>(blob.size()));  // no prefix is a whole blob
    for (size_t bit = 0; bit < blob.size() * 8; ++bit) {
        std::vector<uint8_t> flipped(blob);
        // Bit 19, for example, is byte 2 with mask 0x08. The copy is new for every bit, so exactly
        // one bit differs.
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        // A flip may well leave a valid model, for instance inside weight data, so no number of
        // rejections is expected. Accepted models are read further.
        if (npu_model_blob_parse(flipped.data(), static_cast<uint32_t>(flipped.size()), nullptr, &m_info) == 0) {
            for (uint32_t i = 0; i < m_info.io_num; ++i) {
                npu_blob_io_t io;
                if (npu_model_blob_io(&m_info, i, &io) == 0 && io.name) {
                    // A name handed out must be followed by its terminator. Reading that byte also
                    // makes ASan confirm that it lies within the blob.
                    ASSERT_EQ(io.name[io.name_len], 0);
                }
            }
        }
        uint32_t type = 0;
        (void)model_get_dot_qev_type(flipped.data(), static_cast<uint32_t>(flipped.size()), &type);
    }
    g_npu_log_level = 4;
}

// The generic reader takes any position a caller hands it: each one is checked as a table.
TEST_F(npu_blob, reader_checks_positions_from_callers) {
    const std::vector<uint8_t> blob = nb::build(nb::simple_model());
    // Runs eight positions past the end and through unaligned ones, so most values are not the
    // start of a real table.
    for (uint32_t pos = 0; pos < blob.size() + 8; ++pos) {
        for (unsigned slot = 0; slot < 10; ++slot) {
            npu_fb_t fb;
            ASSERT_NE(npu_fb_open(&fb, blob.data(), static_cast<uint32_t>(blob.size())), 0u);
            uint32_t count = 0, len = 0;
            (void)npu_fb_scalar(&fb, pos, slot, 8, 0);
            (void)npu_fb_string(&fb, pos, slot, &len);
            // `count` starts at 0, so the loop below is skipped unless the reader reports
            // elements. At most four are read, since a stray position can yield a large count.
            uint32_t v = npu_fb_vector(&fb, pos, slot, 8, &count);
            for (uint32_t i = 0; i < count && i < 4; ++i) (void)npu_fb_vector_scalar(&fb, v, i, 8);
            (void)npu_fb_vector_table(&fb, pos, slot);
            (void)npu_fb_table(&fb, pos, slot);
        }
    }
}

}  // namespace
