// Register fields by id, from the decoder register map (regmap/regmap.def), and the word lists
// that move a codec's image into and out of a core's shadow image.
#include <mutex>

#include "dwl_internal.h"
#include "vdec_log.h"

namespace {

constexpr ZV_U32 width_index(ZV_U32 width) { return width; }

// The count that DecRegsFlushList and DecRegsRefreshList report until the first flush or refresh
// has built the list.
constexpr ZV_U32 k_not_built = 769;

struct word_list {
    std::once_flag once;
    ZV_U32 count = k_not_built;
    ZV_U32 words[ZV_VDEC_REG_WORDS];
};
word_list s_flush, s_refresh;

// The upper 16 bits of word 0 must hold the product id, so an image needs its word 0 filled before
// fields can be set or read by id.
bool image_ok(const ZV_U32* image, ZV_U32 id) {
    if (!image || id >= ZV_VDEC_REG_FIELDS || (image[0] >> 16) != ZV_VDEC_PRODUCT_ID) {
        VLOG_ASSERT();
        return false;
    }
    return true;
}

// Collects the words to transfer, each once although several fields may share a word, in the order
// the field table first names them. Words of the further units follow.
void build(word_list& list, bool writable_only, ZV_U32 units) {
    bool used[ZV_VDEC_REG_WORDS] = {};
    ZV_U32 n = 0;
    auto add = [&](ZV_U32 w) {
        if (w < ZV_VDEC_REG_WORDS && !used[w] && n < ZV_VDEC_REG_WORDS) {
            used[w] = true;
            list.words[n++] = w;
        }
    };
    // Word 0 belongs only to the refresh list. Reading it from the core supplies the product id
    // that image_ok looks for.
    if (!writable_only) add(0);
    for (ZV_U32 id = 0; id < ZV_VDEC_REG_FIELDS; ++id) {
        const RegFieldDesc& d = hw_dec_reg_spec[id];
        // Word 0 in the table marks an id without a usable field, so it is skipped here and
        // ignored by the setters and getters.
        if (d.word == 0 || (writable_only && !d.writable)) continue;
        add(d.word);
    }
    for (ZV_U32 u = 1; u < units && u < 3; ++u) {
        for (ZV_U32 id = 1440; id <= 1500; ++id) {
            const RegFieldDesc& d = hw_dec_reg_spec[id];
            if (d.word == 0 || (writable_only && !d.writable)) continue;
            // Each unit's copy of these fields lies 64 words after the previous one, so a field in
            // word w for unit 0 is in w + 128 for unit 2.
            add(d.word + 64 * u);
        }
    }
    list.count = n;
}

}  // namespace

extern "C" {

// Entry n has the lowest n bits set. A table also covers width 32, where shifting a 32-bit one by
// 32 would be undefined.
const ZV_U32 reg_mask[33] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000F, 0x0000001F, 0x0000003F, 0x0000007F, 0x000000FF,
    0x000001FF, 0x000003FF, 0x000007FF, 0x00000FFF, 0x00001FFF, 0x00003FFF, 0x00007FFF, 0x0000FFFF, 0x0001FFFF,
    0x0003FFFF, 0x0007FFFF, 0x000FFFFF, 0x001FFFFF, 0x003FFFFF, 0x007FFFFF, 0x00FFFFFF, 0x01FFFFFF, 0x03FFFFFF,
    0x07FFFFFF, 0x0FFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};

const RegFieldDesc hw_dec_reg_spec[ZV_VDEC_REG_FIELDS] = {
#define VDEC_REG_FIELD(id, word, width, shift, writable) {word, width_index(width), shift, writable},
#include "regmap/regmap.def"
#undef VDEC_REG_FIELD
};

// Changes one field and keeps its neighbours in the word. Excess bits of value are cut off: width
// 4, shift 8 and value 0x1F store 0xF00.
ZV_VOID SetDecRegister(ZV_U32* image, ZV_U32 id, ZV_U32 value) {
    if (!image_ok(image, id)) return;
    const RegFieldDesc& d = hw_dec_reg_spec[id];
    if (d.word == 0) return;
    const ZV_U32 mask = reg_mask[d.width_index];
    image[d.word] = (image[d.word] & ~(mask << d.shift)) | ((value & mask) << d.shift);
}

ZV_U32 GetDecRegister(const ZV_U32* image, ZV_U32 id) {
    if (!image_ok(image, id)) return 0;
    const RegFieldDesc& d = hw_dec_reg_spec[id];
    if (d.word == 0) return 0;
    return (image[d.word] >> d.shift) & reg_mask[d.width_index];
}

// Addresses the unit's copy of a field and, unlike SetDecRegister, does not require the product id
// in word 0.
ZV_VOID SetPpuRegister(ZV_U32* image, ZV_U32 id, ZV_U32 unit, ZV_U32 value) {
    if (!image || id >= ZV_VDEC_REG_FIELDS || unit > 2) {
        VLOG_ASSERT();
        return;
    }
    const RegFieldDesc& d = hw_dec_reg_spec[id];
    if (d.word == 0) return;
    const ZV_U32 w = d.word + 64 * unit;
    if (w >= ZV_VDEC_REG_WORDS) {
        VLOG_ASSERT();
        return;
    }
    const ZV_U32 mask = reg_mask[d.width_index];
    image[w] = (image[w] & ~(mask << d.shift)) | ((value & mask) << d.shift);
}

ZV_U32 GetPpuRegister(const ZV_U32* image, ZV_U32 id, ZV_U32 unit) {
    if (!image || id >= ZV_VDEC_REG_FIELDS || unit > 2) {
        VLOG_ASSERT();
        return 0;
    }
    const RegFieldDesc& d = hw_dec_reg_spec[id];
    const ZV_U32 w = d.word + 64 * unit;
    if (d.word == 0 || w >= ZV_VDEC_REG_WORDS) return 0;
    return (image[w] >> d.shift) & reg_mask[d.width_index];
}

ZV_VOID DecRegsFlushToHw(DARUDEDWL* instance, ZV_S32 core, const ZV_U32* image, ZV_U32 units) {
    if (!image) {
        VLOG_ASSERT();
        return;
    }
    // The list is shared by all instances; call_once keeps two threads from building it together.
    // It is then kept, so the units value of the first call decides its contents.
    std::call_once(s_flush.once, [units] { build(s_flush, true, units); });
    // Lists count 32-bit words while DWLWriteReg is given a byte offset, hence the factor 4.
    for (ZV_U32 i = 0; i < s_flush.count; ++i) DWLWriteReg(instance, core, 4 * s_flush.words[i], image[s_flush.words[i]]);
}

ZV_VOID DecRegsRefreshFromHw(DARUDEDWL* instance, ZV_S32 core, ZV_U32* image, ZV_U32 units) {
    if (!image) {
        VLOG_ASSERT();
        return;
    }
    std::call_once(s_refresh.once, [units] { build(s_refresh, false, units); });
    for (ZV_U32 i = 0; i < s_refresh.count; ++i)
        image[s_refresh.words[i]] = DWLReadReg(instance, core, 4 * s_refresh.words[i]);
}

ZV_U32 DecRegsFlushList(const ZV_U32** words) {
    if (words) *words = s_flush.words;
    return s_flush.count;
}

ZV_U32 DecRegsRefreshList(const ZV_U32** words) {
    if (words) *words = s_refresh.words;
    return s_refresh.count;
}

}  // extern "C"
