// quil_ut_pkg: every package family checked through its four ends (host request writer, card
// reader, card reply writer, host reply reader) without a card.
//
//   quil_ut_pkg [GoogleTest options] [--seed N]
// The run's random seed is printed; --seed N (or QUIL_UT_PKG_SEED=N) draws the same values again.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/randomizer.hpp"

namespace {

class quilEnvironment : public testing::Environment {
public:
    void SetUp() override {}
    void TearDown() override {}
};

bool parse_seed(const char* text, uint32_t& seed) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull) return false;
    seed = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    uint32_t seed = 0;
    bool given = false;
    if (const char* env = std::getenv("QUIL_UT_PKG_SEED")) {
        if (!parse_seed(env, seed)) {
            std::fprintf(stderr, "quil_ut_pkg: QUIL_UT_PKG_SEED is not a 32-bit number: %s\n", env);
            return 2;
        }
        given = true;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc && parse_seed(argv[i + 1], seed)) {
            given = true;
            ++i;
        } else {
            std::fprintf(stderr, "quil_ut_pkg: unknown option %s (options: the GoogleTest ones, --seed N)\n", argv[i]);
            return 2;
        }
    }
    if (given) quil::randomizer::set_run_seed(seed);
    std::printf("quil_ut_pkg: random seed %u (replay with --seed %u)\n", quil::randomizer::run_seed(),
                quil::randomizer::run_seed());
    std::fflush(stdout);
    testing::AddGlobalTestEnvironment(new quilEnvironment);
    return RUN_ALL_TESTS();
}
