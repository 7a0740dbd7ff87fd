// FlatBuffers writer of NPU model blobs for tests: a small tree of tables, strings and vectors,
// laid out front to back (an object always lies after the offset that names it).
#include <cstring>
#include <memory>
#include <utility>

#include "quil_test_npu_blob.hpp"

namespace quil::test::npu_blob {

namespace {

struct node;
using node_ptr = std::shared_ptr<node>;

struct field {
    int slot = 0;
    unsigned width = 0;  // scalar width in bytes; 0: an offset to `child`
    uint64_t value = 0;
    node_ptr child;
};

// One object of the output tree; kind decides which of the other members are read. The whole tree
// is built before anything is written, so it holds links to children and no offsets yet.
struct node {
    enum kind_t { table, string, scalars, tables } kind = table;
    std::vector<field> fields;   // table
    std::string text;            // string
    std::vector<uint64_t> elems; // scalars
    unsigned elem_width = 1;     // scalars
    std::vector<node_ptr> items; // tables (or strings)
};

// Grows one buffer from front to back and refers to places in it by index, because pointers would
// go stale when the vector reallocates.
class writer {
public:
    // The first four bytes are reserved for the root offset, which can be filled in only after
    // emit has returned the position of the root table. The buffer is moved out at the end, so use
    // a new writer for each blob.
    std::vector<uint8_t> finish(const node_ptr& root) {
        put(0, 4, 0);
        uint32_t pos = emit(root);
        patch(0, pos);
        return std::move(m_buf);
    }

private:
    void align(unsigned a) {
        while (m_buf.size() % a) m_buf.push_back(0);
    }
    // Writes little-endian and extends the buffer when needed, so it serves both to append and to
    // overwrite a place reserved earlier.
    void put(size_t at, unsigned width, uint64_t v) {
        if (m_buf.size() < at + width) m_buf.resize(at + width, 0);
        for (unsigned i = 0; i < width; ++i) m_buf[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void append(unsigned width, uint64_t v) { put(m_buf.size(), width, v); }
    // Writes the unsigned offset at `at` to the object at `target`.
    void patch(size_t at, size_t target) { put(at, 4, static_cast<uint32_t>(target - at)); }

    // Writes one object with everything below it and returns its position, which the caller
    // patches into its own offset. The recursion ends at strings, scalar vectors and tables
    // without children.
    uint32_t emit(const node_ptr& n) {
        switch (n->kind) {
        case node::string: {
            align(4);
            auto pos = static_cast<uint32_t>(m_buf.size());
            // The length leaves out the closing zero byte.
            append(4, n->text.size());
            m_buf.insert(m_buf.end(), n->text.begin(), n->text.end());
            m_buf.push_back(0);
            return pos;
        }
        case node::scalars: {
            // The padding goes before the length so that the elements behind it are aligned. With
            // 8-byte elements and 16 bytes in the buffer, the length lands at 20 and the first
            // element at 24.
            unsigned a = std::max(4u, n->elem_width);
            while ((m_buf.size() + 4) % a) m_buf.push_back(0);
            auto pos = static_cast<uint32_t>(m_buf.size());
            append(4, n->elems.size());
            for (uint64_t v : n->elems) append(n->elem_width, v);
            return pos;
        }
        case node::tables: {
            align(4);
            auto pos = static_cast<uint32_t>(m_buf.size());
            append(4, n->items.size());
            size_t first = m_buf.size();
            // All offset places are reserved before the first child is written: they must be
            // adjacent, and children append to the same buffer.
            for (size_t i = 0; i < n->items.size(); ++i) append(4, 0);
            for (size_t i = 0; i < n->items.size(); ++i) patch(first + 4 * i, emit(n->items[i]));
            return pos;
        }
        case node::table:
            break;
        }
        int slots = 0;
        // The vtable reaches up to the highest slot in use; unused slots below it keep 0, which
        // means absent.
        for (const auto& f : n->fields) slots = std::max(slots, f.slot + 1);
        align(2);
        size_t vt = m_buf.size();
        m_buf.resize(vt + 4 + 2 * static_cast<size_t>(slots), 0);
        put(vt, 2, 4 + 2 * slots);
        align(8);
        size_t tab = m_buf.size();
        put(tab, 4, tab - vt);  // soffset: the vtable lies before the table
        std::vector<std::pair<size_t, node_ptr>> children;
        for (const auto& f : n->fields) {
            unsigned w = f.width ? f.width : 4;
            align(w);
            size_t at = m_buf.size();
            append(w, f.width ? f.value : 0);
            // An entry is the distance of the field from the table start. It is at least 4,
            // because the table begins with its own 4-byte offset, so 0 stays free to mean absent.
            // A tensor with a name and a size but no flag gets the entries 4, 0, 8 in a 10-byte
            // vtable, and a 16-byte table.
            put(vt + 4 + 2 * static_cast<size_t>(f.slot), 2, at - tab);
            if (!f.width) children.emplace_back(at, f.child);
        }
        // The table size has to be taken before the children are written, or their bytes would
        // count as part of the table.
        put(vt + 2, 2, m_buf.size() - tab);
        for (auto& c : children) patch(c.first, emit(c.second));
        return static_cast<uint32_t>(tab);
    }

    std::vector<uint8_t> m_buf;
};

node_ptr make_table() { return std::make_shared<node>(); }

template <typename T>
void scalar(const node_ptr& t, int slot, const std::optional<T>& v) {
    // sizeof(T) sets the stored width, so changing the type of a member in the description changes
    // the layout of the blob.
    if (v) t->fields.push_back(field{slot, sizeof(T), static_cast<uint64_t>(*v), nullptr});
}
// A null node adds no field, which lets str, scalars and tables pass an empty optional through as
// an absent slot. A vector that is present but empty still gets a node and is written with length
// 0.
void child(const node_ptr& t, int slot, node_ptr c) {
    if (c) t->fields.push_back(field{slot, 0, 0, std::move(c)});
}
node_ptr str(const std::optional<std::string>& s) {
    if (!s) return nullptr;
    auto n = std::make_shared<node>();
    n->kind = node::string;
    n->text = *s;
    return n;
}
template <typename T>
node_ptr scalars(const std::optional<std::vector<T>>& v) {
    if (!v) return nullptr;
    auto n = std::make_shared<node>();
    n->kind = node::scalars;
    n->elem_width = sizeof(T);
    for (T e : *v) n->elems.push_back(static_cast<uint64_t>(e));
    return n;
}
template <typename T, typename F>
node_ptr tables(const std::optional<std::vector<T>>& v, F make) {
    if (!v) return nullptr;
    auto n = std::make_shared<node>();
    n->kind = node::tables;
    for (const T& e : *v) n->items.push_back(make(e));
    return n;
}

node_ptr tensor_table(const tensor& t) {
    auto n = make_table();
    child(n, 0, str(t.name));
    scalar(n, 2, t.size);
    scalar(n, 3, t.flag);
    return n;
}

}  // namespace

std::vector<uint8_t> build(const model& m) {
    auto root = make_table();
    // These go in first: if one names a slot that is set again below, both values take up space
    // but the later vtable entry wins.
    for (const auto& e : m.extra_u32) root->fields.push_back(field{e.first, 4, e.second, nullptr});
    if (m.target) {
        auto t = make_table();
        scalar(t, 0, m.target->soc_type);
        child(root, slot_target, t);
    }
    if (m.io) {
        auto t = make_table();
        child(t, 0, tables(m.io->inputs, tensor_table));
        child(t, 1, tables(m.io->outputs, tensor_table));
        child(t, 2, tables(m.io->ring_buffers, tensor_table));
        child(t, 3, tables(m.io->wbt_bindings, tensor_table));
        child(root, slot_io, t);
    }
    scalar(root, slot_model_type, m.model_type);
    child(root, slot_wbts, tables(m.wbts, [](const wbt& w) {
              auto t = make_table();
              child(t, 0, scalars(w.data));
              child(t, 1, str(w.name));
              return t;
          }));
    if (m.code) {
        auto t = make_table();
        child(t, 0, tables(m.code->segments, [](const segment& s) {
                  auto st = make_table();
                  scalar(st, 0, s.kind);
                  scalar(st, 1, s.eu_class);
                  scalar(st, 2, s.size);
                  scalar(st, 3, s.offset);
                  scalar(st, 4, s.has_param);
                  scalar(st, 5, s.param);
                  return st;
              }));
        child(t, 1, scalars(m.code->words));
        child(root, slot_mcode, t);
    }
    if (m.runtime) {
        auto t = make_table();
        scalar(t, 0, m.runtime->ocm_usage);
        scalar(t, 1, m.runtime->ocm_reserved_size);
        child(t, 2, tables(m.runtime->name_to_index, [](const map_entry& e) {
                  auto nt = make_table();
                  child(nt, 0, str(e.name));
                  scalar(nt, 1, e.index);
                  return nt;
              }));
        child(root, slot_runtime, t);
    }
    child(root, slot_name, str(m.name));
    return writer().finish(root);
}

model simple_model() {
    model m;
    m.model_type = 1;
    m.name = "simple";
    std::vector<uint64_t> words(64);
    // Each word carries its own index: word 32, the first of the last segment, is 0x1020.
    for (size_t i = 0; i < words.size(); ++i) words[i] = 0x1000 + i;
    m.code->words = words;
    m.code->segments = std::vector<segment>{
        segment{1, 0, 32, 0, true, 7},
        segment{0, 1, 8, 0, {}, {}},
        segment{1, 2, 32, 32, false, {}},
    };
    m.wbts = std::vector<wbt>{wbt{std::vector<uint8_t>(16, 0xA1), "w0"}, wbt{std::vector<uint8_t>(16, 0xB2), "w1"}};
    m.io = io_spec{};
    m.io->inputs = std::vector<tensor>{tensor{"in0", 0x1000, {}}, tensor{"in1", 0x2000, true}};
    m.io->outputs = std::vector<tensor>{tensor{"out0", 0x800, false}};
    m.io->ring_buffers = std::vector<tensor>{tensor{"ring", 0x10000, {}}};
    m.io->wbt_bindings = std::vector<tensor>{tensor{"wbt", {}, {}}};
    m.runtime = runtime_spec{0x1000, 100, std::vector<map_entry>{
                                              {"ocm", 1}, {"in0", 2}, {"in1", 3}, {"out0", 4}, {"wbt", 5}, {"ring", 6}}};
    return m;
}

}  // namespace quil::test::npu_blob
