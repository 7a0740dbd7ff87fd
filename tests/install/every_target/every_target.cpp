// The C++ libraries of the package: a lite decoder object and the transcode pipeline's calls.
#include <cstdio>
#include <memory>

#include "quil_ppl_api.hpp"
#include "quillite/msys.hpp"
#include "quillite/vdec.hpp"

int main(int argc, char**) {
    if (argc > 1) {
        auto v = std::make_unique<quillite::vdec>();
        std::printf("%p %p %d\n", reinterpret_cast<void*>(&quil_ppl_init), static_cast<void*>(&quillite::msys::get_instance()),
                    v->grp());
    }
    return 0;
}
