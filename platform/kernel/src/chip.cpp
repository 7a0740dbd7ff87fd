// The chip-type query of the card's kernel modules: the chip-type register the card services
// write from the card setting chip_type.
#include "zv_osal.h"

namespace {
constexpr u64 chip_type_reg = 0x4200000ull + 0x190;
}

extern "C" int zv_get_chip_type(void) {
    void* reg = ZV_OSAL_DEV_ioremap(chip_type_reg, 4);
    if (!reg) return 0;
    int type = static_cast<int>(readl(reg));
    ZV_OSAL_DEV_iounmap(reg);
    return type;
}
