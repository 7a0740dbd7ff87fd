#include "utils/randomizer.hpp"

#include <mutex>

namespace quil {

namespace {

struct seed_state {
    std::once_flag drawn;
    uint32_t value = 0;
    bool set = false;
};

seed_state& seeds() {
    static seed_state s;
    return s;
}

}  // namespace

randomizer::randomizer() {
    std::random_device device("default");
    m_gen.seed(device());
}

void randomizer::randomize(uint8_t* buf, size_t size) {
    // A byte distribution is not defined for char types: draw 0..255 as unsigned short.
    std::uniform_int_distribution<unsigned short> byte(0, 255);
    for (size_t i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(byte(m_gen));
}

void randomizer::seed_for(const std::string& name) {
    std::seed_seq seq(name.begin(), name.end());
    std::array<uint32_t, 1> mixed{};
    seq.generate(mixed.begin(), mixed.end());
    m_gen.seed(run_seed() ^ mixed[0]);
}

uint32_t randomizer::run_seed() {
    seed_state& s = seeds();
    std::call_once(s.drawn, [&s] {
        if (!s.set) {
            std::random_device device("default");
            s.value = device();
        }
    });
    return s.value;
}

void randomizer::set_run_seed(uint32_t seed) {
    seed_state& s = seeds();
    s.value = seed;
    s.set = true;
}

}  // namespace quil
