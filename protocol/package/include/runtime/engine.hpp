#pragma once

#include <memory>
#include <string>

#include "runtime/engine/type.hpp"
#include "runtime/runtime.hpp"

namespace quil {
namespace pkg {

// Engine packages: runtime packages of module ENGINE. The host builds a call with engine_request
// and reads the card's reply with engine_response; the card reads the call with its
// engine_response and builds the reply with its engine_request. No operation throws: a builder
// that fails (out of memory) makes the next encode fail; a reader that fails returns empty data.
// A response whose last decode failed reads as empty; its api stays the last one a decoded head
// named within 0 to 13 (INIT before any), also when that decode failed on the api's fields.

#define QUIL_PKG_ENGINE_LIFECYCLE(CLASS)                                                          \
public:                                                                                           \
    CLASS();                                                                                      \
    CLASS(CLASS&& other) noexcept;                                                                \
    CLASS& operator=(CLASS&& other) noexcept;                                                     \
    ~CLASS() override;                                                                            \
    /* Back to the state of a new object, for its reuse: nothing of earlier calls, packages or */ \
    /* failures kept. False when it could not be rebuilt (then only fit for destruction). */      \
    bool reset();                                                                                 \
                                                                                                  \
private:                                                                                          \
    struct impl;                                                                                  \
    std::unique_ptr<impl> m_impl;                                                                 \
                                                                                                  \
public:

namespace host {

class engine_request : public runtime_request {
    QUIL_PKG_ENGINE_LIFECYCLE(engine_request)
    // The frame of the call; null with size 0 when encoding fails or a builder failed.
    const uint8_t* encode(const head& frame_head, unsigned& size) const override;

    void init_npu(runtime::engine::NPU npu) const;
    void final_npu() const;
    void get_npu_type() const;
    void get_engine_version() const;
    void load(const void* address, unsigned long size) const;  // a card physical address
    void get_version(unsigned long handle) const;
    void get_type(unsigned long handle) const;
    void get_usage(unsigned long handle) const;
    void unload(unsigned long handle) const;
    void create_context(unsigned long handle) const;
    void get_info(unsigned long handle) const;
    // Appends the buffers of `io` to those of earlier runs on this object.
    void run(unsigned long handle, unsigned long context, unsigned group, const runtime::engine::desc& io) const;
    void set_affinity(unsigned long handle, unsigned affinity) const;
    void get_affinity(unsigned long handle) const;
    runtime::engine::API get_api() const;
};

class engine_response : public runtime_response {
    QUIL_PKG_ENGINE_LIFECYCLE(engine_response)
    // True for an engine reply that carries what its api needs; a reply with a non-zero status
    // needs nothing besides the status.
    bool decode(const void* data, unsigned size) const override;

    runtime::engine::API get_api_type() const;  // the api the last checked head named
    int get_status() const;
    runtime::engine::NPU get_param_npu_type() const;
    unsigned long get_param_handle() const;
    runtime::engine::MODEL get_param_model_type() const;
    unsigned long get_param_sys_usage() const;
    unsigned long get_param_cmm_usage() const;
    unsigned long get_param_context() const;
    runtime::engine::meta get_param_meta() const;
    std::string get_param_engine_version() const;
    std::string get_param_model_version() const;
    unsigned get_param_affinity() const;
};

}  // namespace host

namespace device {

class engine_response : public runtime_response {
    QUIL_PKG_ENGINE_LIFECYCLE(engine_response)
    // True for an engine call that carries what its api needs.
    bool decode(const void* data, unsigned size) const override;

    runtime::engine::API get_api() const;  // the api the last checked head named
    runtime::engine::NPU get_param_npu_type() const;
    unsigned long get_param_handle() const;
    unsigned long get_param_context() const;
    unsigned long get_param_address() const;
    unsigned long get_param_size() const;
    unsigned get_param_group() const;
    unsigned get_param_affinity() const;
    runtime::engine::desc get_param_io() const;
    // The same into `io`, reusing its storage (a caller that serves many runs allocates nothing
    // once its lists are large enough); false, `io` then partly filled, when memory ran out.
    bool get_param_io(runtime::engine::desc& io) const;
};

class engine_request : public runtime_request {
    QUIL_PKG_ENGINE_LIFECYCLE(engine_request)
    // The frame of the reply; null with size 0 when encoding fails or a setter failed.
    const uint8_t* encode(const head& frame_head, unsigned& size) const override;

    void set_api(const runtime::engine::API& api) const;
    void set_status(int status) const;
    void set_param_npu_type(runtime::engine::NPU npu) const;
    void set_param_engine_version(const std::string& version) const;
    void set_param_handle(unsigned long handle) const;
    void set_param_model_version(const std::string& version) const;
    void set_param_model_type(runtime::engine::MODEL model) const;
    void set_param_model_usage(unsigned long sys, unsigned long cmm) const;
    void set_param_context(unsigned long context) const;
    // Appends the inputs and outputs of `m` to those set earlier on this object.
    void set_param_meta(const runtime::engine::meta& m) const;
    void set_param_affinity(unsigned affinity) const;
};

}  // namespace device

#undef QUIL_PKG_ENGINE_LIFECYCLE

}  // namespace pkg
}  // namespace quil
