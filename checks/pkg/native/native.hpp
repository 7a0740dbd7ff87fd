#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "native/modules.hpp"
#include "pkg/fixture.hpp"

// The native package checks: the fixture of one native module and the round trip of one case,
// driven by a row that names the API, the request arguments, the reply arguments and options.
//
// A row's arguments exist in three copies, suffix 0 (drawn and packed by the host), 1 (unpacked on
// the card side, and what the card side sends back) and 2 (unpacked from the reply by the host).
// Records are compared byte for byte, scalars by value; every check is non-fatal.
namespace quil {
namespace checks {

template <class T, bool = std::is_enum_v<T>>
struct stored {
    using type = T;
};
// An enum argument holds any 32-bit pattern, most of them none of its enumerators: it is kept and
// packed as its underlying integer (the same 4 bytes), so that no value outside the enum's range
// is ever loaded as the enum.
template <class T>
struct stored<T, true> {
    using type = std::underlying_type_t<T>;
};

// One argument: its type, its name, and whether the request passes its address or its value.
template <class T, bool ByPointer>
struct arg {
    using type = typename stored<T>::type;
    static constexpr bool by_pointer = ByPointer;
    static constexpr bool record = std::is_class_v<T> || std::is_union_v<T>;
    static_assert(sizeof(type) == sizeof(T), "an argument travels as its own size");

    const char* type_name;
    const char* name;
    type v[3]{};
    bool fixed = false;  // the copies keep the values the row gave: nothing is drawn

    std::string text(int copy, bool pointer) const { return (pointer ? "&" : "") + std::string(name) + std::to_string(copy); }
    void fill(quil::randomizer& random) {
        if (!fixed) random.randomize(v[0]);
    }
    auto packed() {
        if constexpr (ByPointer) return &v[0];
        else return v[0];
    }
    std::string pack_text() const { return text(0, ByPointer); }
    type* target() { return &v[1]; }
    std::string target_text() const { return text(1, true); }
    // Copy `a` against copy `b`.
    void compare(const where& at, int a, int b) const {
        if constexpr (record) {
            expect_true(at, "struct_equal<" + std::string(type_name) + ">(" + text(a, false) + ", " + text(b, false) + ")",
                        struct_equal(v[a], v[b]));
        } else {
            expect_eq(at, text(a, false), text(b, false), v[a], v[b]);
        }
    }
};

// A blob of `size` random bytes, packed as a uint8_array and received as a view into the decoded
// request. It never travels back.
struct blob {
    const char* sent_name;      // the packed view, e.g. "array1"
    const char* received_name;  // the card side's view, e.g. "array2"
    const char* buffer_name;    // the bytes, e.g. "nalu"
    const char* size_name;      // e.g. "NALU_SIZE"
    uint32_t size;
    std::vector<uint8_t> buffer{};
    quil::pkg::uint8_array sent{nullptr, 0};
    quil::pkg::uint8_array received{nullptr, 0};

    void fill(quil::randomizer& random) {
        buffer.assign(size, 0);
        random.randomize(buffer.data(), buffer.size());
        sent = {buffer.data(), size};
    }
    quil::pkg::uint8_array packed() const { return sent; }
    std::string pack_text() const { return sent_name; }
    quil::pkg::uint8_array* target() { return &received; }
    std::string target_text() const { return "&" + std::string(received_name); }
    void compare(const where& at, int, int) const {
        const std::string sz = std::string(size_name);
        expect_eq(at, std::string(sent_name) + ".size", sz, sent.size, size);
        expect_eq(at, std::string(received_name) + ".size", sz, received.size, size);
        compare_bytes(at, sent_name, sent);
        compare_bytes(at, received_name, received);
    }

private:
    // Only a view that holds the whole blob is read.
    void compare_bytes(const where& at, const char* view_name, const quil::pkg::uint8_array& view) const {
        const std::string text = "memcmp(" + std::string(view_name) + ".data, " + buffer_name + ", " + size_name + ")";
        if (view.data == nullptr || view.size < size) {
            ADD_FAILURE_AT(at.file, at.line) << text << ": the view holds " << view.size << " of " << size << " bytes";
            return;
        }
        expect_eq(at, "0", text, 0, std::memcmp(view.data, buffer.data(), size));
    }
};

// A reply argument: copy `Copy` of request argument `I`, passed by value (Pass 1), by address
// (Pass 2) or as the request passed it (Pass 0).
template <size_t I, int Copy = 1, int Pass = 0>
struct out {};

// Options of a row: the status comparison, and the order of the request comparisons when it is
// not the order of the arguments.
struct options {
    bool compare_status = true;
    std::vector<size_t> order;

    options() = default;
    explicit options(bool status) : compare_status(status) {}
    options(std::initializer_list<size_t> compare_order) : order(compare_order) {}
};
inline const options no_status{false};

template <class REQ_ENC, class REQ_DEC, class RSP_ENC, class RSP_DEC>
class NativeTest : public PackageTest<REQ_ENC, REQ_DEC, RSP_ENC, RSP_DEC> {
    using base = PackageTest<REQ_ENC, REQ_DEC, RSP_ENC, RSP_DEC>;

protected:
    explicit NativeTest(quil::pkg::native::module mod)
        : base((static_cast<uint32_t>(mod) << 8) | static_cast<uint32_t>(quil::pkg::module::NATIVE)) {}

    QUIL_PACKAGE_TEST_MEMBERS(base);

    // The request's way to the card (encode, decode, the API id) and the reply's way back.
    template <class Api>
    void DeliverRequest(const where& at, Api api, const std::string& api_text) {
        Deliver(at, m_req_encode, m_req_decode, "m_req", api, api_text);
    }
    template <class Api>
    void DeliverResponse(const where& at, Api api, const std::string& api_text) {
        Deliver(at, m_ack_encode, m_ack_decode, "m_ack", api, api_text);
    }

    // The round trip of one row (the steps of every native case):
    //  1 draw the request arguments; 2 pack; 3 encode; 4 decode on the card side; 5 the API id;
    //  6 unpack; 7 the request head; 8 the request comparisons; 9 pack the reply (status, then the
    //  outputs); 10 encode; 11 decode on the host; 12 the API id; 13 unpack; 14 the reply head;
    //  15 the status; 16 each output against the copy the host first sent.
    template <class Api, class... Args, class... Outs>
    void run_case(const where& at, Api api, const std::string& api_text, std::tuple<Args...>& args,
                  std::tuple<Outs...> outs, const options& opts = options()) {
        std::apply([&](auto&... a) { (a.fill(m_random), ...); }, args);

        std::string texts;
        std::apply([&](auto&... a) { ((texts += ", " + a.pack_text()), ...); }, args);
        expect_true(at, "m_req_encode.pack(" + api_text + texts + ")",
                    std::apply([&](auto&... a) { return m_req_encode.pack(api, a.packed()...); }, args));
        DeliverRequest(at, api, api_text);
        texts.clear();
        std::apply([&](auto&... a) { ((texts += ", " + a.target_text()), ...); }, args);
        expect_true(at, "m_req_decode.unpack(" + api_text + texts + ")",
                    std::apply([&](auto&... a) { return m_req_decode.unpack(api, a.target()...); }, args));
        CheckRequestPackageHead(msg, msg_len);
        if (opts.order.empty()) {
            std::apply([&](auto&... a) { (a.compare(at, 0, 1), ...); }, args);
        } else {
            for (size_t index : opts.order) at_index(args, index, [&](auto& a) { a.compare(at, 0, 1); });
        }

        texts.clear();
        (void)std::initializer_list<int>{(texts += ", " + reply_text(Outs{}, args, false), 0)...};
        expect_true(at, "m_ack_encode.pack(" + api_text + ", m_req_status" + texts + ")",
                    m_ack_encode.pack(api, m_req_status, reply_value(Outs{}, args)...));
        DeliverResponse(at, api, api_text);
        texts.clear();
        (void)std::initializer_list<int>{(texts += ", " + reply_text(Outs{}, args, true), 0)...};
        expect_true(at, "m_ack_decode.unpack(" + api_text + ", &m_ack_status" + texts + ")",
                    m_ack_decode.unpack(api, &m_ack_status, reply_target(Outs{}, args)...));
        CheckResponsePackageHead(msg, msg_len);
        if (opts.compare_status) expect_eq(at, "m_req_status", "m_ack_status", m_req_status, m_ack_status);
        (void)outs;
        (void)std::initializer_list<int>{(reply_compare(Outs{}, args, at), 0)...};
    }

private:
    template <class Encoder, class Decoder, class Api>
    void Deliver(const where& at, const Encoder& encoder, const Decoder& decoder, const std::string& leg, Api api,
                 const std::string& api_text) {
        msg = encoder.encode(m_head, msg_len);
        expect_package(at, "msg = " + leg + "_encode.encode(m_head, msg_len)", msg);
        expect_true(at, leg + "_decode.decode(msg, msg_len)", decoder.decode(msg, msg_len));
        expect_eq(at, api_text, leg + "_decode.get_api()", api, decoder.get_api());
    }
    template <class Tuple, class F>
    static void at_index(Tuple& args, size_t index, F&& f) {
        size_t i = 0;
        std::apply([&](auto&... a) { ((i++ == index ? f(a) : void()), ...); }, args);
    }
    template <size_t I, int Copy, int Pass, class Tuple>
    static constexpr bool reply_by_pointer() {
        return Pass == 0 ? std::decay_t<std::tuple_element_t<I, Tuple>>::by_pointer : Pass == 2;
    }
    template <size_t I, int Copy, int Pass, class Tuple>
    static auto reply_value(out<I, Copy, Pass>, Tuple& args) {
        auto& a = std::get<I>(args);
        if constexpr (reply_by_pointer<I, Copy, Pass, Tuple>()) return &a.v[Copy];
        else return a.v[Copy];
    }
    template <size_t I, int Copy, int Pass, class Tuple>
    static std::string reply_text(out<I, Copy, Pass>, const Tuple& args, bool host) {
        const auto& a = std::get<I>(args);
        return host ? a.text(2, true) : a.text(Copy, reply_by_pointer<I, Copy, Pass, Tuple>());
    }
    template <size_t I, int Copy, int Pass, class Tuple>
    static auto* reply_target(out<I, Copy, Pass>, Tuple& args) {
        return &std::get<I>(args).v[2];
    }
    template <size_t I, int Copy, int Pass, class Tuple>
    static void reply_compare(out<I, Copy, Pass>, const Tuple& args, const where& at) {
        std::get<I>(args).compare(at, 0, 2);
    }
};

}  // namespace checks
}  // namespace quil

// Row macros of the case tables.
#define QUIL_V(T, name) ::quil::checks::arg<T, false>{#T, #name}
#define QUIL_R(T, name) ::quil::checks::arg<T, true>{#T, #name}
#define QUIL_FIXED(T, name, v0, v1, v2) ::quil::checks::arg<T, false>{#T, #name, {v0, v1, v2}, true}
#define QUIL_BLOB(sent, received, buffer, size) \
    ::quil::checks::blob{#sent, #received, #buffer, #size, static_cast<uint32_t>(size)}
#define QUIL_OUT(i) ::quil::checks::out<i>{}
#define QUIL_OUT_VALUE(i) ::quil::checks::out<i, 1, 1>{}
#define QUIL_OUT_POINTER(i) ::quil::checks::out<i, 1, 2>{}
#define QUIL_OUT_SENT(i) ::quil::checks::out<i, 0, 0>{}

// One case: TEST_F(SUITE, NAME) running the row under SUITE's API enum API.
#define QUIL_NATIVE_CASE(SUITE, API, NAME, ARGS, REPLY, OPTS)                                                   \
    TEST_F(SUITE, NAME) {                                                                                      \
        auto case_args = std::make_tuple ARGS;                                                                 \
        run_case(::quil::checks::where{__FILE__, __LINE__}, ::quil::pkg::native::API::NAME,                    \
                 "quil::pkg::native::" #API "::" #NAME, case_args, std::make_tuple REPLY, ::quil::checks::options OPTS); \
    }
