#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "ippl.hpp"

namespace quil {
namespace ppl {

// The process-wide core behind the nine functions. Handles are pipeline addresses, and only those
// of live pipelines made by this core are accepted.
class ppl_core {
public:
    int32_t init(quil_ppl_init_param* param);
    int32_t deinit();
    int32_t create(void** handle, const quil_ppl_param* param);
    int32_t destroy(void* handle);
    int32_t start(void* handle);
    int32_t stop(void* handle);
    int32_t send_stream(void* handle, const quil_ppl_input_stream* stream, int32_t timeout);
    int32_t get_attr(void* handle, const char* name, void* value);
    int32_t set_attr(void* handle, const char* name, const void* value);
    // The module bits brought up by the last successful init (0 stands for 7 there); 0 before.
    uint32_t modules() const { return m_modules.load(std::memory_order_acquire); }

private:
    int32_t check_init_param(const quil_ppl_init_param* param);
    // The live pipeline of `handle`, or null after the "invalid ppl handle" line.
    ippl* resolve(void* handle, const char* func);
    // Stops and destroys every live pipeline; the first failing deinit's code, leaving that
    // pipeline and the ones not reached alive.
    int32_t destroy_live();

    int32_t m_device = -1;
    std::mutex m_mtx;  // held by init and deinit for their whole run
    std::atomic<int32_t> m_next_id{0};
    bool m_inited = false;
    std::atomic<uint32_t> m_modules{0};
    std::mutex m_handles_mtx;  // guards m_handles
    std::unordered_set<ippl*> m_handles;
};

ppl_core& core();

}  // namespace ppl
}  // namespace quil
