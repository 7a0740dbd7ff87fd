#pragma once

#include <cstdint>
#include <string>

// The card's file tree and the mount namespace of card processes.
namespace quil::emu {

// "<side dir>/root": the card's folders "tmp", "opt/bin/quilSlave" and "opt/data".
std::string card_root(const std::string& run, int32_t card);

// Makes the card's folders and enters a private mount namespace (a user namespace too where not
// root) in which they are mounted over "/tmp", "/opt/bin/quilSlave" and "/opt/data"; the run
// directory stays reachable at its path. Call it in a process with one thread. 0 or -errno.
int enter_card_namespace(const std::string& run, int32_t card);

}  // namespace quil::emu
