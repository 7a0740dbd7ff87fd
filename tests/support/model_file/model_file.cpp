/*
 * Turns plain model descriptions into protobuf bytes laid out as an ONNX model. A nested message
 * is first built in its own pb and then copied into its parent as a length-prefixed field, so
 * encoding runs from the innermost message outwards. npu_model fills a description and encode
 * serialises it; on the way the bytes from encode_extra become base64 text in one metadata entry.
 * Blobs come from the NPU blob writer and may be wrapped as gzip members before they are stored as
 * initializers.
 */
#include "model_file.hpp"

#include <zlib.h>

#include "quil_test_npu_blob.hpp"

#include <cstring>
#include <stdexcept>

namespace quil::test::model_file {

namespace npu_blob_writer = quil::test::npu_blob;

// Emits seven bits per byte, lowest first, with the top bit set on every byte but the last. 300
// (0x12C) gives 0xAC, then 0x02; zero skips the loop and still takes one byte.
void pb::put_varint(uint64_t v) {
    while (v >= 0x80) {
        m_bytes.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    m_bytes.push_back(static_cast<char>(v));
}
void pb::key(uint32_t field, uint32_t wire) { put_varint((uint64_t{field} << 3) | wire); }
pb& pb::varint(uint32_t field, uint64_t v) {
    key(field, 0);
    put_varint(v);
    return *this;
}
pb& pb::fixed32(uint32_t field, uint32_t v) {
    key(field, 5);
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
}
pb& pb::f32(uint32_t field, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return fixed32(field, bits);
}
pb& pb::bytes(uint32_t field, std::string_view v) {
    key(field, 2);
    put_varint(v.size());
    m_bytes.append(v.data(), v.size());
    return *this;
}
pb& pb::packed_varints(uint32_t field, const std::vector<int64_t>& v) {
    // The byte length must come before the elements, and varints differ in size, so they are
    // gathered in a separate pb first.
    pb inner;
    for (int64_t x : v) inner.put_varint(static_cast<uint64_t>(x));
    return bytes(field, inner.str());
}
pb& pb::packed_floats(uint32_t field, const std::vector<float>& v) {
    return bytes(field, bytes_of(v));
}
pb& pb::raw(std::string_view bytes) {
    m_bytes.append(bytes.data(), bytes.size());
    return *this;
}

namespace {

pb encode_tensor(const tensor& t) {
    pb m;
    // Empty dims, type or data leave no field at all, while the name is written even when empty.
    // raw and floats are independent, so a description that sets both gets both fields.
    if (!t.dims.empty()) m.packed_varints(1, t.dims);
    if (t.data_type) m.varint(2, static_cast<uint64_t>(*t.data_type));
    if (!t.floats.empty()) {
        if (t.floats_packed)
            m.packed_floats(4, t.floats);
        else
            for (float f : t.floats) m.f32(4, f);
    }
    m.bytes(8, t.name);
    if (t.raw) m.bytes(9, *t.raw);
    return m;
}

pb encode_value_info(const value_info& v) {
    pb m;
    m.bytes(1, v.name);
    pb tensor_type;
    if (v.elem_type) tensor_type.varint(1, static_cast<uint64_t>(*v.elem_type));
    // With has_shape set, empty dims still write an empty shape message (rank 0); with it unset,
    // field 2 is left out and the rank stays unknown.
    if (v.has_shape) {
        pb shape;
        for (int64_t d : v.dims) shape.msg(1, pb().varint(1, static_cast<uint64_t>(d)));
        tensor_type.msg(2, shape);
    }
    m.msg(2, pb().msg(1, tensor_type));
    return m;
}

pb encode_node(const node& n) {
    pb m;
    for (const auto& i : n.inputs) m.bytes(1, i);
    for (const auto& o : n.outputs) m.bytes(2, o);
    m.bytes(3, n.name);
    m.bytes(4, n.op_type);
    for (const auto& a : n.attrs) {
        pb attr;
        attr.bytes(1, a.name);
        if (a.f) attr.f32(2, *a.f);
        if (a.i) attr.varint(3, static_cast<uint64_t>(*a.i));
        if (a.s) attr.bytes(4, *a.s);
        if (!a.floats.empty()) attr.packed_floats(7, a.floats);
        if (!a.ints.empty()) attr.packed_varints(8, a.ints);
        // The type tag follows a fixed precedence: f, i, s, floats, then ints. An attribute with
        // both i and s is tagged 2 although both values are written, and one without any value is
        // tagged 7.
        attr.varint(20, a.f ? 1 : a.i ? 2 : a.s ? 3 : !a.floats.empty() ? 6 : 7);
        m.msg(5, attr);
    }
    return m;
}

}  // namespace

std::string encode_extra(const model_extra& e) {
    pb m;
    for (const auto& t : e.tensors) {
        pb te;
        te.bytes(1, t.name).varint(2, t.layout).varint(3, t.color_space).varint(4, t.stride ? 1 : 0);
        // Widening through int64_t keeps the sign, as protobuf encodes a negative int32: -1 takes
        // ten varint bytes.
        te.varint(5, static_cast<uint64_t>(static_cast<int64_t>(t.group)));
        m.msg(1, te);
    }
    m.bytes(2, "compiler notes");
    for (const auto& s : e.subgraphs) {
        pb sg;
        sg.bytes(1, s.name).varint(2, 0);
        for (const auto& d : s.dotqevs) {
            pb meta;
            meta.bytes(1, d.blob).varint(2, static_cast<uint64_t>(static_cast<int64_t>(d.batch)));
            for (const auto& in : d.inputs) {
                pb qi;
                qi.bytes(1, in.name).varint(2, static_cast<uint64_t>(in.type));
                qi.bytes(in.as_expr_key ? 10 : 3, in.data_key);
                meta.msg(3, qi);
            }
            sg.msg(10, meta);
        }
        m.msg(3, sg);
    }
    if (e.has_npu) {
        pb npu;
        npu.packed_varints(1, {1, 2}).varint(2, 7).varint(3, e.npu_mode).varint(4, e.compress);
        m.msg(4, npu);
    }
    m.varint(5, 1);
    return m.str();
}

std::string encode(const model& md) {
    pb graph;
    graph.bytes(2, "main_graph");
    for (const auto& n : md.nodes) graph.msg(1, encode_node(n));
    for (const auto& t : md.initializers) graph.msg(5, encode_tensor(t));
    for (const auto& i : md.inputs) graph.msg(11, pb().bytes(1, i));
    for (const auto& o : md.outputs) graph.msg(12, pb().bytes(1, o));
    for (const auto& v : md.value_infos) graph.msg(13, encode_value_info(v));
    pb m;
    m.varint(1, 8);
    m.bytes(2, "test compiler");
    if (md.doc_string) m.bytes(6, *md.doc_string);
    m.msg(7, graph);
    m.msg(8, pb().bytes(1, "").varint(2, 13));
    // A copy, because the model is const. Only the extra is turned into base64 here, so the
    // caller's own entries must already hold their stored text; the extra goes after them.
    auto meta = md.metadata;
    if (md.extra) meta.emplace_back("extra_data", base64(encode_extra(*md.extra)));
    for (const auto& [k, v] : meta) m.msg(14, pb().bytes(1, k).bytes(2, v));
    return m.str();
}

std::string base64(std::string_view bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Comparing i + 2 with the size avoids an unsigned wrap for inputs shorter than three bytes.
    // The uint8_t casts stop bytes from 0x80 up from sign-extending over their neighbours. "Man"
    // is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(k[(v >> s) & 63]);
    }
    // One leftover byte fills two characters, so "M" gives "TQ=="; two fill three, so "Ma" gives
    // "TWE=". With none left, nothing is added.
    if (bytes.size() - i == 1) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += {k[(v >> 18) & 63], k[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += {k[(v >> 18) & 63], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

std::string gzip_member(std::string_view data, const gzip_options& opts) {
    // The flag byte at index 3 stays 0 until the options have been read. The optional parts must
    // follow in the order extra, name, comment, header check, because a reader finds each one by
    // skipping those before it.
    std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    uint8_t flags = 0;
    if (opts.fhcrc) flags |= 2;
    if (opts.fextra) {
        flags |= 4;
        // The explicit length keeps the embedded zero byte, and the split literal stops the hex
        // escape from swallowing the letters. The first two bytes are the little-endian length 5,
        // so 7 bytes in all.
        out += std::string("\x05\x00" "ABCDE", 7);
    }
    if (opts.fname) {
        flags |= 8;
        out += std::string("blob.qev\0", 9);
    }
    if (opts.fcomment) {
        flags |= 16;
        out += std::string("a comment\0", 10);
    }
    if (opts.fhcrc) out += std::string("\x12\x34", 2);
    out[3] = static_cast<char>(flags);
    z_stream z{};
    // Negative window bits make zlib write raw deflate without its own header and trailer, since
    // the gzip ones are written by hand here.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string deflated(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(deflated.data());
    z.avail_out = static_cast<uInt>(deflated.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    deflated.resize(z.total_out);
    deflateEnd(&z);
    out += deflated;
    // The trailer describes the uncompressed data, not the deflated bytes: CRC-32 first, then the
    // size, both little-endian.
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    uint32_t isize = static_cast<uint32_t>(data.size());
    for (uint32_t v : {crc, isize})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

std::string compiler_doc(const std::string& version, const std::string& commit) {
    return "compiler version: " + version + "\n" + "compiler commit:" + commit;
}

std::string npu_blob(int batch) {
    npu_blob_writer::model m = npu_blob_writer::simple_model();
    m.name = "npu0_b" + std::to_string(batch);
    std::vector<uint8_t> blob = npu_blob_writer::build(m);
    return std::string(blob.begin(), blob.end());
}

model npu_model(const std::vector<int>& batches, bool gzip) {
    model m;
    m.doc_string = compiler_doc("2.4.1", "0123abcd");
    std::string params(64, '\0');
    for (size_t i = 0; i < params.size(); ++i) params[i] = static_cast<char>(i * 3);
    m.initializers.push_back({"npu0_params", UINT8, {64}, params, {}, true});
    m.value_infos.push_back({"npu0_params", UINT8, {64}});
    // The text has eight characters; the zero byte appended next makes the nine that dims states.
    m.initializers.push_back({"npu0_stride_expr", UINT8, {9}, std::string("h*w*c+16"), {}, true});
    m.initializers.back().raw->push_back('\0');
    m.value_infos.push_back({"npu0_stride_expr", UINT8, {9}});
    subgraph sg{"npu0", {}};
    for (int b : batches) {
        // Any compression happens first, so that dims gives the size of the stored bytes. The
        // initializer, its value info and the dotqev entry are linked only by sharing this name.
        std::string blob = gzip ? gzip_member(npu_blob(b), {true, true, true, true}) : npu_blob(b);
        std::string name = "npu0_b" + std::to_string(b);
        m.initializers.push_back({name, UINT8, {static_cast<int64_t>(blob.size())}, blob, {}, true});
        m.value_infos.push_back({name, UINT8, {static_cast<int64_t>(blob.size())}});
        sg.dotqevs.push_back({name, b, {{"params", 0, "npu0_params"}, {"images_stride", 2, "npu0_stride_expr", true}}});
    }
    m.value_infos.push_back({"images", UINT8, {1, 3, 4, 4}});
    m.value_infos.push_back({"logits", FLOAT, {1, 10}});
    m.inputs = {"images"};
    m.outputs = {"logits"};
    m.nodes.push_back({"npu0", "qev mode", {"images"}, {"logits"},
                       {{"qev_name", {}, {}, std::string("npu0")}, {"version", 3, {}, {}}}});
    model_extra e;
    e.tensors = {{"images", 1, 3, true, 0}, {"logits", 2, 0, false, 1}};
    e.subgraphs = {sg};
    e.has_npu = true;
    e.npu_mode = 2;
    e.compress = gzip ? 1 : 0;
    m.extra = e;
    return m;
}

}  // namespace quil::test::model_file
