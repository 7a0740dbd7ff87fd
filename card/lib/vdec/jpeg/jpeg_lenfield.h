/* Where the JPEG core writes the Huffman code-length counts in the register image, and where
 * the hardware model reads them: rows AC0+AC1 fill words 16-22, DC0-DC3 words 23-30, AC2+AC3
 * words 31-37, fields in order from bit 31 of the group's first word down, a field that does
 * not fit the rest of a word starting the next one (each DC row starts a word). Widths: AC
 * rows 2, 3..7, then 8 bits; DC rows 2, 3 (4 in DC2 and DC3), then 4 bits. */
#ifndef ZV_JPEG_LENFIELD_H
#define ZV_JPEG_LENFIELD_H

#include "zv_base_type.h"

typedef struct {
    ZV_U32 word, shift, width;
} JpegLenField;

/* Row 0-3 AC0-AC3, 4-7 DC0-DC3; len_index 0-15 for code lengths 1-16. */
static inline JpegLenField JpegLenFieldOf(ZV_U32 row, ZV_U32 len_index) {
    JpegLenField none = {0, 0, 0};
    ZV_U32 rows[4] = {0, 1, 0, 0}, nrows = 2, word = 16, used = 0, k, i;
    if (row > 7 || len_index > 15) return none;
    if (row == 2 || row == 3) {
        rows[0] = 2, rows[1] = 3, word = 31;
    } else if (row >= 4) {
        rows[0] = 4, rows[1] = 5, rows[2] = 6, rows[3] = 7, nrows = 4, word = 23;
    }
    for (k = 0; k < nrows; ++k) {
        if (rows[k] > 3 && k > 0 && used != 0) ++word, used = 0;
        for (i = 0; i < 16; ++i) {
            ZV_U32 w;
            if (rows[k] < 4)
                w = i == 0 ? 2 : i <= 5 ? i + 2 : 8;
            else
                w = i == 0 ? 2 : i == 1 ? (rows[k] >= 6 ? 4 : 3) : 4;
            if (used + w > 32) ++word, used = 0;
            if (rows[k] == row && i == len_index) {
                JpegLenField f = {word, 32 - used - w, w};
                return f;
            }
            used += w;
        }
    }
    return none;
}

#endif
