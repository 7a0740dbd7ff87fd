#pragma once

#include <string>

namespace quil_test {

// Points the process logger at a file of the test's own (first logger call of the process) and
// reads back what reached it.
class log_capture {
public:
    static void install();
    // Waits (bounded) for `text` to appear in the log after the current mark.
    static bool wait_for(const std::string& text);
    // Moves the mark to the end of the log.
    static void mark();
    static std::string since_mark();
};

}  // namespace quil_test
