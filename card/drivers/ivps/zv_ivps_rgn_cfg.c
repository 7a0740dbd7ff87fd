/* zv_ivps: region configuration: a region's displays become privacy masks and its overlay
 * canvas (window, buffer) in the shared map of its filter. */
#include "zv_ivps_internal.h"

/* Turns a region's list of display items into entries of the map its filter shares. Mosaics, and
   in hardware mode rectangles, four-point polygons and lines, each take a mask slot; bitmaps, and
   in the other mode those same shapes, define the bounding box of one canvas. ivps_rgn_grp_cfg is
   the entry point and runs under the region lock: it chooses the mode, replaces the masks, sizes
   the canvas and then arranges its buffer. The engine normally sees the result at the next update
   command; only the single-canvas path pushes the map at once. */
void zv_rgn_line_point_translet_convex(ZV_IVPS_RGN_LINE_T *line, ivps_point c[4]) {
    /* Orders the points so that y0 <= y1, which keeps dy positive below. Equal heights are swapped
       too: (0,5)-(10,5) becomes (10,5)-(0,5). The change is made in the caller's line itself. */
    if (line->tPTs[0].nY >= line->tPTs[1].nY) {
        ZV_POINT_T t = line->tPTs[0];
        line->tPTs[0] = line->tPTs[1];
        line->tPTs[1] = t;
    }
    /* A width below 2 would halve to 0 and give a shape without area. */
    if (line->nLineWidth < 2) line->nLineWidth = 2;
    s32 x0 = line->tPTs[0].nX, y0 = line->tPTs[0].nY, x1 = line->tPTs[1].nX, y1 = line->tPTs[1].nY;
    s32 W = (s32)line->nLineWidth, h = W / 2;
    /* Corners are listed in order around the outline. A vertical line (100,0)-(100,50) of width 4
       gives (98,0), (102,0), (102,50), (98,50). */
    if (x0 == x1) {
        c[0] = (ivps_point){x0 - h, y0};
        c[1] = (ivps_point){x0 + h, y0};
        c[2] = (ivps_point){x1 + h, y1};
        c[3] = (ivps_point){x1 - h, y1};
    } else if (y0 == y1) {
        c[0] = (ivps_point){x0, y0 - h};
        /* Both directions need their own order, so that the four corners go round the bar and its
           edges do not cross. */
        if (x0 < x1) {
            c[1] = (ivps_point){x1, y1 - h};
            c[2] = (ivps_point){x1, y1 + h};
            c[3] = (ivps_point){x0, y0 + h};
        } else {
            c[1] = (ivps_point){x0, y0 + h};
            c[2] = (ivps_point){x1, y1 + h};
            c[3] = (ivps_point){x1, y1 - h};
        }
    } else {
        /* The half width is laid off at right angles to the line. For (100,100)-(130,140) and
           width 10: dx 30, dy 40, L 50, ox 40*10/50 = 8, oy 30*10/50 = 6, so hx 4 and hy 3, and
           the corners are (96,103), (126,143), (134,137), (104,97). L cannot be 0, as dx and dy
           are both nonzero here. */
        s64 dy = y1 - y0, dx = x1 > x0 ? x1 - x0 : x0 - x1;
        u32 L = zv_ivps_sqrt((u64)(dy * dy + dx * dx));
        u32 ox = (u32)(dy * W) / L, oy = (u32)(dx * W) / L;
        /* On a steep or flat line one offset can round down to 0; the minimum of 2 keeps each half
           offset at 1 or more. */
        if (ox < 2) ox = 2;
        if (oy < 2) oy = 2;
        s32 hx = (s32)(ox / 2), hy = (s32)(oy / 2);
        IVPS_I("sqrt_value:%lld  x_offset:%lld y_offset:%lld", (long long)L, (long long)ox, (long long)oy);
        if (x0 < x1) {
            c[0] = (ivps_point){x0 - hx, y0 + hy};
            c[1] = (ivps_point){x1 - hx, y1 + hy};
            c[2] = (ivps_point){x1 + hx, y1 - hy};
            c[3] = (ivps_point){x0 + hx, y0 - hy};
        } else {
            c[0] = (ivps_point){x0 + hx, y0 + hy};
            c[1] = (ivps_point){x0 - hx, y0 - hy};
            c[2] = (ivps_point){x1 - hx, y1 - hy};
            c[3] = (ivps_point){x1 + hx, y1 + hy};
        }
    }
}

/* Grows the bounding box of the four points outwards to multiples of 128 in x and 4 in y. Points
   spanning x 100..300 and y 10..50 give crop_x 0, crop_w 384, crop_y 8, crop_h 44. */
static void mask_crop_pts(ivps_rgn_mask *m) {
    s32 minx = m->pts[0].x, maxx = minx, miny = m->pts[0].y, maxy = miny;
    for (s32 i = 1; i < 4; i++) {
        if (m->pts[i].x < minx) minx = m->pts[i].x;
        if (m->pts[i].x > maxx) maxx = m->pts[i].x;
        if (m->pts[i].y < miny) miny = m->pts[i].y;
        if (m->pts[i].y > maxy) maxy = m->pts[i].y;
    }
    m->crop_x = (u16)(minx & ~127);
    m->crop_y = (u16)(miny & ~3);
    u16 right = (u16)((maxx + 127) & ~127), bottom = (u16)((maxy + 3) & ~3);
    m->crop_w = (u16)(right - m->crop_x);
    m->crop_h = (u16)(bottom - m->crop_y);
}

/* Unlike mask_crop_pts, this aligns both axes to 128. */
static void mask_crop_rect(ivps_rgn_mask *m, s32 x, s32 y, u32 w, u32 h) {
    m->crop_x = (u16)(x & ~127);
    /* The distance the start moved left is added before rounding up, or the right edge could be
       cut off. For x 120, w 20 the start is 0 and the width (20+127+120) rounds to 256; without
       the 120 it would be 128, short of the edge at 140. */
    m->crop_w = (u16)((w + 127 + (u32)(x - m->crop_x)) & ~127u);
    m->crop_y = (u16)(y & ~127);
    m->crop_h = (u16)((h + 127 + (u32)(y - m->crop_y)) & ~127u);
}

static s32 rgn_hw_privacy_mask_cfg(u32 h, ivps_rgn_record *r, ivps_rgn_map *map) {
    ZV_IVPS_RGN_DISP_GROUP_T *dg = &r->disp;
    for (u32 i = 0; i < dg->nNum; i++) {
        ZV_IVPS_RGN_DISP_T *d = &dg->arrDisp[i];
        if (!d->bShow) {
            IVPS_I("RGN[%d] index[%d] is not show", h, i);
            continue;
        }
        /* The first free slot in the shared map is taken, so the slots of one region need not be
           adjacent and may lie between those of other regions. */
        s32 slot = -1;
        for (s32 k = 0; k < IVPS_RGN_MASK_NUM; k++)
            if (!map->mask[k].enable) {
                slot = k;
                break;
            }
        if (slot < 0) {
            IVPS_E("RGN[%d]arrDisp[%d]All the privacy mask IDs are occupied", h, i);
            return IVPS_ERR_PARAM;
        }
        /* Built on the stack and copied to the slot only when complete, so an item that is refused
           leaves the slot as it was. Items accepted before it stay enabled and remain listed in
           mask_ids. */
        ivps_rgn_mask m;
        ZV_OSAL_LIB_memset(&m, 0, sizeof(m));
        if (d->eType == ZV_IVPS_RGN_TYPE_MOSAIC) {
            ZV_IVPS_RECT_T *rc = &d->uDisp.tMosaic.tRect;
            /* The cast makes a negative position fail the same test: -1 becomes 65535, which is
               above 8191. */
            if ((u16)rc->nX > 8191 || (u16)rc->nY > 8191) {
                IVPS_E("error mask position:(%d, %d)", rc->nX, rc->nY);
                return IVPS_ERR_PARAM;
            }
            if (rc->nW == 0 || rc->nH == 0) {
                IVPS_E("RGN[%d]arrDisp[%d]mosaic width or height is 0!", h, i);
                return IVPS_ERR_PARAM;
            }
            m.kind = 0;
            m.mosaic_rect = *rc;
            m.blk_size = (u32)d->uDisp.tMosaic.eBklSize;
            mask_crop_rect(&m, rc->nX, rc->nY, rc->nW, rc->nH);
        } else if (map->hw_mode == 1 && d->eType == ZV_IVPS_RGN_TYPE_RECT) {
            ZV_IVPS_RGN_POLYGON_T *p = &d->uDisp.tPolygon;
            ZV_IVPS_RECT_T *rc = &p->u.tRect;
            if (rc->nW == 0 || rc->nH == 0) {
                IVPS_E("RGN[%d]arrDisp[%d]Rect width or height is 0!", h, i);
                return IVPS_ERR_PARAM;
            }
            if (p->nAlpha == 0) {
                IVPS_E("RGN[%d]arrDisp[%d]nAlpha(%d) should be (0, %d]!", h, i, p->nAlpha, 255);
                return IVPS_ERR_PARAM;
            }
            m.kind = 1;
            /* Corners in order from the top left: a rectangle at (10,20) of 100 by 50 gives
               (10,20), (110,20), (110,70), (10,70). */
            m.pts[0] = (ivps_point){rc->nX, rc->nY};
            m.pts[1] = (ivps_point){rc->nX + rc->nW, rc->nY};
            m.pts[2] = (ivps_point){rc->nX + rc->nW, rc->nY + rc->nH};
            m.pts[3] = (ivps_point){rc->nX, rc->nY + rc->nH};
            m.color = p->nColor;
            m.alpha = p->nAlpha;
            m.solid = (u8)p->bSolid;
            m.line_width = (u8)p->nLineWidth;
            mask_crop_rect(&m, rc->nX, rc->nY, rc->nW, rc->nH);
        } else if (map->hw_mode == 1 && d->eType == ZV_IVPS_RGN_TYPE_POLYGON) {
            ZV_IVPS_RGN_POLYGON_T *p = &d->uDisp.tPolygon;
            if (p->nAlpha == 0) {
                IVPS_E("RGN[%d]arrDisp[%d]nAlpha(%d) should be (0, %d]!", h, i, p->nAlpha, 255);
                return IVPS_ERR_PARAM;
            }
            /* Four points are enough to test, because ivps_rgn_grp_cfg sets hw_mode to 0 when a
               polygon has more, and this branch is then not reached. */
            if (!convex_check(p->u.tPTs, 4)) {
                ZV_POINT_T *q = p->u.tPTs;
                IVPS_E("point:[(%d, %d), (%d, %d), (%d, %d), (%d, %d)] convex_param is not convex!", q[0].nX, q[0].nY,
                       q[1].nX, q[1].nY, q[2].nX, q[2].nY, q[3].nX, q[3].nY);
                IVPS_E("eg:[(0, 0), (200, 0), (200, 300), (0, 300)]");
                return IVPS_ERR_PARAM;
            }
            m.kind = 1;
            for (s32 k = 0; k < 4; k++) m.pts[k] = (ivps_point){p->u.tPTs[k].nX, p->u.tPTs[k].nY};
            m.color = p->nColor;
            m.alpha = p->nAlpha;
            m.solid = (u8)p->bSolid;
            m.line_width = (u8)p->nLineWidth;
            mask_crop_pts(&m);
        } else if (map->hw_mode == 1 && d->eType == ZV_IVPS_RGN_TYPE_LINE) {
            ZV_IVPS_RGN_LINE_T *l = &d->uDisp.tLine;
            if (l->nAlpha == 0) {
                IVPS_E("RGN[%d]arrDisp[%d]nAlpha(%d) should be (0, %d]!", h, i, l->nAlpha, 255);
                return IVPS_ERR_PARAM;
            }
            m.kind = 1;
            /* The thickness is already in the four corners, so the mask is stored as a filled
               shape with line width 0. */
            zv_rgn_line_point_translet_convex(l, m.pts);
            m.color = l->nColor;
            m.alpha = l->nAlpha;
            m.line_width = 0;
            m.solid = 1;
            mask_crop_pts(&m);
        } else {
            /* Not an error: bitmaps, and the shapes when hw_mode is not 1, end up here and are
               left to the canvas. */
            IVPS_I("need to fix idx:%d show:%d type:%d hardware_mode:%d", i, d->bShow, d->eType, map->hw_mode);
            continue;
        }
        m.enable = 1;
        map->mask[slot] = m;
        /* Remembers the slot so that the next configuration or a reset can free exactly this
           region's masks. */
        if (r->mask_cnt < 32) r->mask_ids[r->mask_cnt++] = (u32)slot;
        IVPS_I("crop x:%d, y:%d, w:%d, h:%d ", m.crop_x, m.crop_y, m.crop_w, m.crop_h);
    }
    return 0;
}

static u32 ivps_rgn_canvas_size_calc(const ZV_IVPS_RGN_DISP_GROUP_T *dg, ivps_rgn_canvas *c) {
    /* The start values form an inverted box, so if no item counts, left < right fails below and
       the result is 0 bytes. */
    u32 left = 8192, top = 8192, right = 0, bottom = 0, margin = 0;
#define GROW(x, y)                   \
    do {                             \
        if ((u32)(x) < left) left = (u32)(x);     \
        if ((u32)(y) < top) top = (u32)(y);       \
        if ((u32)(x) > right) right = (u32)(x);   \
        if ((u32)(y) > bottom) bottom = (u32)(y); \
    } while (0)
    for (u32 i = 0; i < dg->nNum; i++) {
        const ZV_IVPS_RGN_DISP_T *d = &dg->arrDisp[i];
        if (!d->bShow) continue;
        if (d->eType == ZV_IVPS_RGN_TYPE_OSD) {
            const ZV_IVPS_RGN_OSD_T *o = &d->uDisp.tOSD;
            if (o->u32DstXoffset < left) left = o->u32DstXoffset;
            if (o->u32DstYoffset < top) top = o->u32DstYoffset;
            if (o->u32DstXoffset + o->u32BmpWidth > right) right = o->u32DstXoffset + o->u32BmpWidth;
            if (o->u32DstYoffset + o->u32BmpHeight > bottom) bottom = o->u32DstYoffset + o->u32BmpHeight;
        } else if (c->hw_mode == 0 && d->eType == ZV_IVPS_RGN_TYPE_POLYGON) {
            /* Limited to 10 points as well as to nPointNum, so the loop cannot run past the point
               list. */
            for (u32 k = 0; k < d->uDisp.tPolygon.nPointNum && k < 10; k++)
                GROW(d->uDisp.tPolygon.u.tPTs[k].nX, d->uDisp.tPolygon.u.tPTs[k].nY);
            /* One drawn shape is enough to extend the whole box by 16 pixels at the right and
               bottom; a canvas with bitmaps only gets no margin. */
            margin = 16;
        } else if (c->hw_mode == 0 && d->eType == ZV_IVPS_RGN_TYPE_LINE) {
            GROW(d->uDisp.tLine.tPTs[0].nX, d->uDisp.tLine.tPTs[0].nY);
            GROW(d->uDisp.tLine.tPTs[1].nX, d->uDisp.tLine.tPTs[1].nY);
            margin = 16;
        } else if (c->hw_mode == 0 && d->eType == ZV_IVPS_RGN_TYPE_RECT) {
            const ZV_IVPS_RECT_T *rc = &d->uDisp.tPolygon.u.tRect;
            GROW(rc->nX, rc->nY);
            GROW(rc->nX + rc->nW, rc->nY + rc->nH);
            margin = 16;
        } else {
            IVPS_I("i: %d, region type: %d is not overlay type!", i, d->eType);
        }
    }
#undef GROW
    /* Nothing to draw: the old position and width stay in the canvas, and the returned 0 makes the
       caller disable it. */
    if (!(left < right && top < bottom)) return 0;
    s16 end = (s16)(margin + right);
    u32 x0, width, stride;
    /* This format needs a start and width in multiples of 128 with stride equal to width; others
       need an even start and width and a stride in multiples of 16. For a box from x 101 to 151
       the first gives x0 0 and width 256, the second x0 100, width 52 and stride 64. */
    if (c->format == 224) {
        x0 = left & ~127u;
        width = ((u32)(end + 127) - x0) & ~127u;
        stride = width;
    } else {
        x0 = left & ~1u;
        width = ((u32)(end + 1) - x0) & ~1u;
        stride = (width + 15) & ~15u;
    }
    u32 y0 = top & ~3u;
    /* Measured from the rounded-down y0, so the rows gained at the top are included: top 10,
       bottom 50 and no margin give y0 8 and height 44. */
    u32 height = (margin + bottom - y0 + 3) & ~3u;
    c->x0 = (u16)x0;
    c->y0 = (u16)y0;
    c->width = (u16)width;
    c->height = (u16)height;
    c->stride = stride;
    IVPS_I("dst_x0:%d dst_y0:%d width:%d height:%d s:%d", x0, y0, width, height, stride);
    u32 size = ivps_frame_size_calc(stride, height, 0, 16, (s32)c->format);
    /* Rounded up to 4096 bytes, so 5000 becomes 8192. Small changes of the box then often give the
       same size, and rgn_hw_canvas_cfg can keep the buffers. */
    return (size + 4095) & ~4095u;
}

static s32 rgn_hw_canvas_cfg(u32 h, ivps_rgn_record *r, ivps_rgn_canvas *c, u32 size) {
    IVPS_I("RGN[%d] current size:%d last size:%d", h, size, c->size);
    s32 rc = 0;
    if (!r->disp.tChnAttr.bSingleCanvas) {
        /* With an unchanged size both buffers are kept. Otherwise only the back buffer is
           replaced, while the displayed one stays until ivps_rgn_update swaps them and, told by
           switch_pending, replaces the other. c->single still holds the previous configuration's
           choice here. */
        if (size != c->size || c->single) {
            ivps_rgn_buffer_release(&c->back_addr, c->size);
            c->size = 0;
            c->switch_pending = 1;
            if (size > 0) rc = ivps_rgn_canvas_alloc(c, (s32)size, h);
        }
    } else {
        if (r->canvas_idx >= 0 && r->canvas_idx < IVPS_RGN_CANVAS_NUM) {
            IVPS_I("[CANVAS]rgn_idx:%d,canvas_idx:%d", h, r->canvas_idx);
            /* In this mode the displayed buffer is freed right away, so the canvas is first
               disabled and the map pushed, to make the engine stop using it. */
            c->enable = 0;
            ivps_rgn_hw_update(h);
        }
        ivps_rgn_canvas_release_all(c);
        if (size > 0) rc = ivps_rgn_canvas_alloc(c, (s32)size, h);
    }
    if (rc) IVPS_E("error result:0x%x", -rc);
    return rc;
}

s32 ivps_rgn_grp_cfg(unsigned long arg) {
    ivps_rgn_cfg *cfg = zv_os_mem_vzalloc(IVPS_MOD_ID, sizeof(*cfg));
    if (!cfg) {
        IVPS_E("mem alloc failed, size:0x%lx", (unsigned long)sizeof(*cfg));
        return IVPS_ERR_NOMEM;
    }
    if (ZV_OSAL_DEV_copy_from_user(cfg, (const void __user *)arg, sizeof(*cfg))) {
        IVPS_E("failed to copy pipeline attr(size:%ld) from user", (long)sizeof(*cfg));
        zv_os_mem_vfree(IVPS_MOD_ID, cfg);
        return IVPS_ERR_COPY;
    }
    u32 h = (u16)cfg->handle;
    if (h >= IVPS_MAX_RGN) {
        IVPS_E("RGN[%d] is illegal!", h);
        zv_os_mem_vfree(IVPS_MOD_ID, cfg);
        return IVPS_ERR_PARAM;
    }
    /* Checked before the record is written, so a caller that does not own the region cannot change
       its display list. */
    s32 denied = ivps_rgn_owner_check(h);
    if (denied) {
        zv_os_mem_vfree(IVPS_MOD_ID, cfg);
        return denied;
    }
    ivps_rgn_record *r = &g_ivps_rgn->rgn[h];
    /* The record keeps its own copy, and the code below works on that. The temporary can therefore
       be freed here, and the later returns need no cleanup. */
    r->disp = cfg->disp;
    zv_os_mem_vfree(IVPS_MOD_ID, cfg);
    s32 rc = ivps_status_check(g_ivps_rgn->status[h], IVPS_OP_FRAME, 0);
    if (rc) {
        IVPS_E("error result:0x%x", -rc);
        return rc;
    }
    ZV_IVPS_RGN_DISP_GROUP_T *dg = &r->disp;
    /* Must come before the loops, which use nNum as their bound for arrDisp. */
    if (dg->nNum > 32) {
        IVPS_E("RGN[%d] nNum(%d) should be [0, %d]", h, dg->nNum, 32);
        return IVPS_ERR_PARAM;
    }
    if (dg->tChnAttr.nAlpha == 0 || dg->tChnAttr.nAlpha > 255) {
        IVPS_E("RGN[%d] nAlpha(%d) should be (0, %d]", h, dg->tChnAttr.nAlpha, 255);
        return IVPS_ERR_PARAM;
    }
    ivps_rgn_map *map = r->map;
    if (!map) {
        IVPS_E("[RGN]region[%d] is NOT attached!", h);
        return IVPS_ERR_NULL;
    }
    /* Set afresh on each configuration, then lowered to 0 by the loop if one item needs the
       canvas. The choice covers the whole list: a single five-point polygon also moves the
       region's plain rectangles and lines from masks to the canvas. */
    map->hw_mode = (u8)ivps_hardware_mode();
    for (u32 i = 0; i < dg->nNum; i++) {
        ZV_IVPS_RGN_DISP_T *d = &dg->arrDisp[i];
        if (d->eType == ZV_IVPS_RGN_TYPE_POLYGON) {
            u8 n = d->uDisp.tPolygon.nPointNum;
            if (n < 4 || n > 10) {
                IVPS_E("[RGN][%d] Disp[%d] tPolygon.nPointNum[%d] should [%d, %d]", h, i, n, 4, 10);
                return IVPS_ERR_PARAM;
            }
            if (n > 4) {
                map->hw_mode = 0;
                /* The channel has one such colour, so with several polygons of more than four
                   points the last one decides it. */
                dg->tChnAttr.nBitColor.nColor = d->uDisp.tPolygon.nColor;
                dg->tChnAttr.nBitColor.bColorInvEn = 0;
                dg->tChnAttr.nBitColor.nColorInv = 0;
                dg->tChnAttr.nBitColor.nColorInvThr = 0;
            }
        } else if (d->eType == ZV_IVPS_RGN_TYPE_RECT && d->uDisp.tPolygon.tCornerRect.bEnable) {
            map->hw_mode = 0;
        }
    }
    /* Freed before new slots are searched, so a region can reuse its own. Only the slots listed in
       mask_ids are touched, as the others belong to neighbours on the same filter. */
    for (u32 i = 0; i < r->mask_cnt && i < 32; i++)
        if (r->mask_ids[i] < IVPS_RGN_MASK_NUM) map->mask[r->mask_ids[i]].enable = 0;
    r->mask_cnt = 0;
    rc = rgn_hw_privacy_mask_cfg(h, r, map);
    /* Recomputed before rc is looked at, because a failed pass may already have enabled some
       masks. The value is the highest enabled slot, e.g. 3 when slots 0 and 3 are in use, or -1
       for none. */
    map->mask_max = -1;
    for (s32 k = IVPS_RGN_MASK_NUM - 1; k >= 0; k--)
        if (map->mask[k].enable) {
            map->mask_max = k;
            break;
        }
    if (rc) {
        IVPS_E("error result:0x%x", -rc);
        return rc;
    }
    s32 z = dg->tChnAttr.nZindex;
    /* The masks are already in place at this point, so an index outside the canvas table ends the
       work with 0 and only the canvas is left out. */
    if (z < 0 || z >= IVPS_RGN_CANVAS_NUM) {
        IVPS_E("Overlay Zindex[%d] should between 0 and %d", z, IVPS_RGN_CANVAS_NUM);
        return 0;
    }
    /* The Z index doubles as the canvas slot. It is stored before rgn_hw_canvas_cfg, whose
       single-canvas path tests it. */
    r->canvas_idx = z;
    ivps_rgn_canvas *c = &map->canvas[z];
    /* Mode and format must be set before the size calculation, which reads both from the canvas. */
    c->hw_mode = map->hw_mode;
    c->format = (u32)dg->tChnAttr.eFormat;
    u32 size = ivps_rgn_canvas_size_calc(dg, c);
    rc = rgn_hw_canvas_cfg(h, r, c, size);
    if (rc) {
        IVPS_E("error result:0x%x", -rc);
        return rc;
    }
    c->enable = c->size > 0;
    /* Written only after rgn_hw_canvas_cfg has compared the old value, since a change from single
       to double buffering must also renew the buffers. */
    c->single = (u8)dg->tChnAttr.bSingleCanvas;
    c->chn_attr = dg->tChnAttr;
    map->canvas_max = -1;
    for (s32 k = IVPS_RGN_CANVAS_NUM - 1; k >= 0; k--)
        if (map->canvas[k].enable) {
            map->canvas_max = k;
            break;
        }
    IVPS_I("canvas_max_idx:%d privacy_mask_max_idx:%d", map->canvas_max, map->mask_max);
    /* Only the canvas member is written back, at its own offset in the caller's structure, so the
       caller gets the back buffer's address and layout to draw into. A disabled canvas has no
       buffer to report and is skipped. */
    if (c->enable &&
        ZV_OSAL_DEV_copy_to_user((u8 __user *)arg + offsetof(ivps_rgn_cfg, canvas), c, sizeof(*c))) {
        IVPS_E("failed to copy chn attr to user");
        return IVPS_ERR_COPY;
    }
    return 0;
}
