// The decoded picture's user data into the group's user-data record.
#include "vdec_user_data.h"

#include <cstring>

extern "C" ZV_VOID VdecCopyUserData(VdecUserData* ud, const VdecUserDataArea* areas, ZV_U32 n_areas, ZV_U32 intra) {
    if (!ud || !ud->pu8Addr) return;
    bool any = false;
    // Looks through the areas before touching the record, because the clearing below would destroy
    // the user data kept from an earlier picture.
    for (ZV_U32 a = 0; a < n_areas && areas; ++a) any = any || (areas[a].data && areas[a].used);
    if (!any) {
        if (intra) ud->bValid = 0;
        return;
    }
    std::memset(ud->pu8Addr, 0, ud->u32BufSize);
    std::memset(ud->u32DataLen, 0, sizeof(ud->u32DataLen));
    ZV_U32 cnt = 0, len = 0;
    bool full = false;
    for (ZV_U32 a = 0; a < n_areas && !full; ++a) {
        const VdecUserDataArea& src = areas[a];
        if (!src.data || !src.sizes) continue;
        ZV_U32 off = 0;
        for (ZV_U32 slot = 0; slot < src.slots && off < src.used; ++slot) {
            ZV_U32 n = src.sizes[slot];
            if (n == 0) continue;
            // A size that runs past the used bytes is cut to what remains in the area.
            if (n > src.used - off) n = src.used - off;
            const ZV_U32 piece = n > VDEC_USER_DATA_PIECE_MAX ? VDEC_USER_DATA_PIECE_MAX : n;
            // len never exceeds u32BufSize, so the subtraction cannot wrap. With a 3000 byte
            // buffer and 2048 bytes stored, a piece of 1000 does not fit and ends the copy.
            if (cnt >= VDEC_USER_DATA_PIECES || piece > ud->u32BufSize - len) {
                full = true;
                break;
            }
            std::memcpy(ud->pu8Addr + len, src.data + off, piece);
            ud->u32DataLen[cnt++] = piece;
            len += piece;
            // Advances by the message's length, not the copied piece: a 3000 byte message stores
            // 2048 bytes but skips all 3000, so the next message starts at its own first byte.
            off += n;
        }
    }
    ud->u32UserDataCnt = cnt;
    ud->u32Len = len;
    ud->bValid = cnt ? 1 : 0;
}
