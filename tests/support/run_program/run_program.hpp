// Test support: runs a program as a child process and collects its exit status, standard output
// and standard error. Every run is bounded: a program still running at the bound is killed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quil::test {

struct program_result {
    int status = -1;       // exit status; -1 when it did not end in time, -2 when a signal ended it
    std::string out;       // standard output
    std::string err;       // standard error
    bool contains(const std::string& text) const { return out.find(text) != std::string::npos; }
    bool err_contains(const std::string& text) const { return err.find(text) != std::string::npos; }
};

// `path` with `args` (argv[1..]); `env` entries are set in the child (an empty value unsets).
program_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}, int timeout_ms = 240000);

// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace quil::test
