#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runtime/system.hpp"

namespace quil {
namespace pkg {

// Control: context creation and destruction, and shell command lines run on the card. Both
// responses refuse a Control that lacks a field its command needs, or names an unknown command.

// The longest shell command line, the command and its arguments joined by single blanks: the card
// hands the line to "sh -c" as one argument, which the kernel takes up to 128 KiB with its
// terminating zero. The host refuses a longer line before sending, the card one that comes.
constexpr size_t max_shell_line = 128 * 1024 - 1;

// The length of `cmd` and its `count` arguments joined by single blanks (null ones count as empty).
size_t shell_line_length(const char* cmd, const char* const* args, size_t count);

namespace host {

class control_request : public system_request {
public:
    control_request();
    control_request(control_request&& other) noexcept;
    control_request& operator=(control_request&& other) noexcept;
    ~control_request() override;

    void create_context(unsigned pid, unsigned tid, unsigned context) const;
    void destroy_context(unsigned pid, unsigned tid, unsigned context) const;
    // Command SHELL with `cmd` and `count` arguments (`args` may be null when `count` is 0).
    // Refused (false, logged) for a null `cmd`, null `args` with a non-zero count, or a null
    // argument; the Control then names SHELL and its shell keeps its earlier contents.
    bool set_shell_cmd(const char* cmd, const char* const* args, size_t count) const;
    runtime::system::command get_cmd() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

class control_response : public system_response {
public:
    control_response();
    control_response(control_response&& other) noexcept;
    control_response& operator=(control_response&& other) noexcept;
    ~control_response() override;

    bool decode(const void* data, unsigned size) const override;
    // The command of the last good decode; UNKNOWN before one and after a failed one.
    runtime::system::command get_cmd() const;
    unsigned get_pid() const;
    unsigned get_tid() const;
    unsigned get_context() const;
    int get_shell_cmd_status() const;                   // 0 when the reply has no shell
    const std::string& get_shell_cmd_output() const;   // empty when the reply has no shell

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

}  // namespace host

namespace device {

class control_response : public system_response {
public:
    control_response();
    control_response(control_response&& other) noexcept;
    control_response& operator=(control_response&& other) noexcept;
    ~control_response() override;

    bool decode(const void* data, unsigned size) const override;
    // The command of the last good decode; UNKNOWN before one and after a failed one.
    runtime::system::command get_cmd() const;
    unsigned get_pid() const;
    unsigned get_tid() const;
    unsigned get_context() const;
    const std::string& get_shell_cmd() const;           // empty when there is no shell
    std::vector<std::string> get_shell_args() const;   // a copy; empty when there is no shell

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

class control_request : public system_request {
public:
    control_request();
    control_request(control_request&& other) noexcept;
    control_request& operator=(control_request&& other) noexcept;
    ~control_request() override;

    void create_context(unsigned pid, unsigned tid, unsigned context) const;
    void destroy_context(unsigned pid, unsigned tid, unsigned context) const;
    // Command SHELL with the exit status and the output (null: empty).
    bool set_shell_cmd_output(int status, const char* output) const;
    // The same with the output as bytes: a NUL inside it is kept.
    bool set_shell_cmd_output(int status, const std::string& output) const;
    runtime::system::command get_cmd() const;

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

}  // namespace device

}  // namespace pkg
}  // namespace quil
