#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Where the emulated platform lives and which side of it this process is on.
namespace quil::emu {

// "QUIL_EMU_DIR", else "$XDG_RUNTIME_DIR/quil-emu", else "/tmp/quil-emu-<uid>".
std::string run_dir();

// The card id of this process from "QUIL_EMU_CARD": 0 on the host side (unset), -1 when the
// variable holds no valid id (1..max_cards).
int32_t card_from_env();

constexpr int32_t max_cards = 64;
constexpr const char* card_env = "QUIL_EMU_CARD";
constexpr const char* dir_env = "QUIL_EMU_DIR";

// This process's environment with `set` (name, value) in place of its own entries of those
// names, as "NAME=value" texts; made before a fork, it lets the child exec with nothing to
// allocate (see `exec_environment`).
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set);
// Pointers to `texts`, ended by a null pointer, for execve.
std::vector<char*> exec_environment(std::vector<std::string>& texts);

// The folder of the platform's programs: "QUIL_EMU_BIN_DIR", else that of this executable.
std::string exe_dir();

// "<run>/host" for card 0, "<run>/card<N>" otherwise.
std::string side_dir(const std::string& run, int32_t card);
// The socket of a served node: "<side dir>/nodes<node path>".
std::string node_socket(const std::string& run, int32_t card, const std::string& node);
// The bus's control socket.
std::string bus_socket(const std::string& run);
// The physical memory file of a side.
std::string memory_path(const std::string& run, int32_t card);

}  // namespace quil::emu
