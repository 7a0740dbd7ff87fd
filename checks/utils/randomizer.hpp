#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>

namespace quil {

// Random bytes for the package checks: every byte uniform over 0..255 from one MT19937.
//
// A run draws one seed (or takes it from --seed N / QUIL_UT_PKG_SEED); each suite's randomizer is
// seeded from it and the suite's name on the suite's first case, so a run can be replayed.
class randomizer {
public:
    randomizer();

    // Fills every byte of `obj`, first byte first.
    template <class T>
    void randomize(T& obj) {
        static_assert(std::is_trivially_copyable_v<T>, "a randomized object is a byte image");
        std::array<uint8_t, sizeof(T)> bytes;
        randomize(bytes.data(), bytes.size());
        std::memcpy(static_cast<void*>(&obj), bytes.data(), sizeof(T));
    }
    void randomize(uint8_t* buf, size_t size);

    // Seeds the generator from the run's seed and `name`.
    void seed_for(const std::string& name);

    // The run's seed: drawn from the random device unless set before the first case.
    static uint32_t run_seed();
    static void set_run_seed(uint32_t seed);

private:
    std::mt19937 m_gen;
};

}  // namespace quil
