// Engine tests: a log capture and helpers to read a loaded graph.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_core.h"
#include "engine_loader.h"

namespace zv::engine_test {

// Every engine log record of the test, in order.
inline std::string& captured_log() {
    static std::string text;
    return text;
}
inline void capture(int, const char* text) { captured_log() += text; }

class log_capture {
public:
    log_capture() {
        captured_log().clear();
        engine_logger()->set_level(engine_logger(), 7);
        engine_log_set_observer(capture);
    }
    ~log_capture() {
        engine_log_set_observer(nullptr);
        engine_logger()->set_level(engine_logger(), 3);
    }
    bool has(const std::string& needle) const { return captured_log().find(needle) != std::string::npos; }
    const std::string& text() const { return captured_log(); }
};

// A graph that frees itself.
struct graph_holder {
    engine_graph* g = graph_create();
    ~graph_holder() { graph_free(g); }
};

inline const engine_tensor* tensor_named(const engine_graph* g, const char* name) {
    return graph_tensor(g, graph_find_tensor(g, name));
}
inline std::string tensor_bytes(const engine_tensor* t) {
    if (!t || !t->data) return {};
    return std::string(static_cast<const char*>(t->data), static_cast<size_t>(tensor_byte_size(t)));
}
inline std::string extra_bytes(const engine_graph* g, const char* name) {
    return tensor_bytes(graph_extra_by_name(g, name));
}

}  // namespace zv::engine_test
