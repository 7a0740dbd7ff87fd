#include "log_capture.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "logger.hpp"

namespace quil_test {
namespace {
std::string g_path;
size_t g_mark = 0;

std::string read_all() {
    std::ifstream in(g_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

void log_capture::install() {
    if (!g_path.empty())
        return;
    g_path = (std::filesystem::temp_directory_path() / ("quil_pkg_test_" + std::to_string(getpid()) + ".log")).string();
    std::filesystem::remove(g_path);
    quil::logger::get_instance(g_path, 0x1000000, 1);
}

void log_capture::mark() {
    quil::logger::get_instance()->flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_mark = read_all().size();
}

std::string log_capture::since_mark() {
    std::string all = read_all();
    return all.size() > g_mark ? all.substr(g_mark) : std::string();
}

bool log_capture::wait_for(const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
        quil::logger::get_instance()->flush();
        if (since_mark().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace quil_test
