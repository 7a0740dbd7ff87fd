#include "quil_emu/env.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace quil::emu {

std::string run_dir() {
    const char* dir = std::getenv(dir_env);
    if (dir && *dir) return dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) return std::string(xdg) + "/quil-emu";
    return "/tmp/quil-emu-" + std::to_string(getuid());
}

std::string exe_dir() {
    if (const char* dir = std::getenv("QUIL_EMU_BIN_DIR"); dir && *dir) return dir;
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

int32_t card_from_env() {
    const char* text = std::getenv(card_env);
    if (!text || !*text) return 0;
    char* end = nullptr;
    long id = std::strtol(text, &end, 10);
    if (*end != '\0' || id < 1 || id > max_cards) return -1;
    return static_cast<int32_t>(id);
}

std::string side_dir(const std::string& run, int32_t card) {
    return card <= 0 ? run + "/host" : run + "/card" + std::to_string(card);
}

std::string node_socket(const std::string& run, int32_t card, const std::string& node) {
    return side_dir(run, card) + "/nodes" + node;
}

std::string bus_socket(const std::string& run) { return run + "/bus.sock"; }

std::string memory_path(const std::string& run, int32_t card) { return side_dir(run, card) + "/mem"; }

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> out;
    for (const auto& [name, value] : set) out.push_back(name + "=" + value);
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const auto& entry : set)
            replaced = replaced || (std::strncmp(*e, entry.first.c_str(), entry.first.size()) == 0 && (*e)[entry.first.size()] == '=');
        if (!replaced) out.emplace_back(*e);
    }
    return out;
}

std::vector<char*> exec_environment(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace quil::emu
