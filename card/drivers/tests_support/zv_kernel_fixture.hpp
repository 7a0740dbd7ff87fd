// A card kernel run inside the test process, on a card memory file of its own (in a temporary
// folder), with the register models installed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quil_hw.hpp"
#include "quil_kernel.hpp"

namespace zv_test {

class kernel_fixture : public ::testing::Test {
protected:
    // Loads the kernel with module parameters `params`; `prefix` names the temporary folder,
    // which is the card's root when `card_root`; `before_load` installs further register models
    // (the modules probe on them). A failure here fails the test.
    void boot(const char* prefix, std::vector<std::string> params, bool card_root,
              const std::function<void()>& before_load = {}) {
        std::string templ = std::string("/tmp/") + prefix + "_XXXXXX";
        std::vector<char> dir(templ.begin(), templ.end());
        dir.push_back('\0');
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        m_dir = dir.data();
        int err = 0;
        quil::kern::options opts;
        opts.card_mem = quil::emu::memory_file::open(m_dir + "/mem", 0x100000000ull, true, &err);
        ASSERT_TRUE(opts.card_mem) << err;
        if (card_root) opts.card_root = m_dir;
        opts.params = std::move(params);
        opts.console_level = -1;
        m_kernel = quil::kern::kernel::create(opts, nullptr, &err);
        ASSERT_TRUE(m_kernel) << err;
        m_board = quil::hw::install(*m_kernel, &err);
        ASSERT_TRUE(m_board) << err;
        if (before_load) before_load();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(m_kernel->load(), 0);
    }
    void TearDown() override {
        stop_hardware();
        m_kernel.reset();
        if (!m_dir.empty()) {
            ::unlink((m_dir + "/mem").c_str());
            ::rmdir(m_dir.c_str());
        }
    }
    // The modules unloaded, then the board's command-DMA runners joined (a chain under way ends
    // its pass on the live kernel) before the kernel goes.
    void stop_hardware() {
        if (m_kernel) m_kernel->unload();
        m_board.reset();
    }
    // Whether a line of the kernel's log holds `text`.
    bool logged(const std::string& text) const {
        auto lines = m_kernel->log_lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // The level (3 error, 4 warning, 6 information, 7 debug) of the last line of the kernel's log
    // that holds `text`, -1 when none does.
    int log_level(const std::string& text) const {
        auto lines = m_kernel->log_lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->size() > 3 && (*it)[0] == '<' && it->find(text) != std::string::npos) return (*it)[1] - '0';
        return -1;
    }
    // How many lines of the kernel's log hold `text`.
    size_t log_count(const std::string& text) const {
        auto lines = m_kernel->log_lines();
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    std::string m_dir;
    std::unique_ptr<quil::kern::kernel> m_kernel;
    std::unique_ptr<quil::hw::board> m_board;
};

// A kernel_fixture with one engine's hardware model, installed before the modules load and
// removed after the command-DMA runners that drive it, before the kernel.
template <class Model>
class model_kernel_fixture : public kernel_fixture {
protected:
    template <class Install>
    void boot_model(const char* prefix, std::vector<std::string> params, bool card_root, Install install) {
        boot(prefix, std::move(params), card_root, [&] {
            int err = 0;
            m_model = install(*m_kernel, &err);
            ASSERT_TRUE(m_model) << err;
        });
    }
    void TearDown() override {
        stop_hardware();
        m_model.reset();
        kernel_fixture::TearDown();
    }

    std::unique_ptr<Model> m_model;
};

}  // namespace zv_test
