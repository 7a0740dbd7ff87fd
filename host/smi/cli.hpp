#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quil::smi {

// What the command line asks for. Parser errors throw args::Error (the message is the parser's
// text).
struct command_line {
    enum kind { run, help, completion } outcome = run;
    std::string text;  // help or completion text
    bool version = false;
    uint32_t device = 0;
    std::string command;             // empty: the status table
    std::vector<std::string> group;  // the grouped flags given (info, proc, set)
    uint32_t freq = 0;
    int32_t log_type = -1;
    std::string log_output = "./";
    bool has_sh_cmd = false;
    std::string sh_cmd;
    std::vector<std::string> sh_args;
};

// Parses `argv` (word 0 the program name, shown in the usage line). With `act` the version flag
// prints its line and a command runs on the card as its words are parsed, both setting g_exit.
command_line parse_command_line(const std::vector<std::string>& argv, bool act = false);

}  // namespace quil::smi
