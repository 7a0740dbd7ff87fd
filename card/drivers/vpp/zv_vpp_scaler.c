/* zv_vpp: the main-output scaler of one pass: aspect rectangle, direction, steps, windows,
 * the shared up-scaler, down-scaler 0 with its coefficients, and the input height correction. */
#include "zv_vpp_internal.h"

#define REG_IN_SIZE 0x0008u
#define REG_IN_SIZE2 0x0078u
#define REG_UP_EN 0x03B4u
#define REG_UP_SIZE 0x03B8u
#define REG_UP_VSTEP 0x03BCu
#define REG_UP_HSTEP 0x03C0u
/* Scaler k has the same registers VPP_SCALER_STRIDE * k higher, while the up-scaler registers
   exist once and serve every output. Size words carry the height in the high 16 bits and the width
   in the low 16. */
#define REG_SD_EN 0x03C4u
#define REG_SD_SIZE 0x03C8u
#define REG_SD_STEP 0x03CCu
#define REG_SD_WIN_H 0x07D0u
#define REG_SD_WIN_W 0x07D4u

/* Both helpers work on bit 0 only: 7 becomes 6 with even_down and 8 with even_up, and even values
   stay as they are. */
static u32 even_down(u32 v) { return v & ~1u; }
static u32 even_up(u32 v) { return (v + 1) & ~1u; }

/* The aspect rectangle of output a into its dst rectangle; 0 keeps the stored one. */
static s32 aspect_ratio_ctl(const ivps_frame *f, const vpp_wq_attr *attr, vpp_out_attr *a) {
    VPP_D(" enter \n");
    if (f->fbc_en || a->fbc_en) {
        VPP_E("FBCDC mode don't support aspect ratio.\n");
        return 0;
    }
    u32 bw, bh;
    if (attr->aspect_mode == VPP_ASPECT_AUTO) {
        bw = a->width;
        bh = a->height;
    } else if (attr->aspect_mode == VPP_ASPECT_MANUAL) {
        bw = a->dst.w;
        bh = a->dst.h;
    } else {
        VPP_E("Invalid aspect mode [%d]\n", attr->aspect_mode);
        return 0;
    }
    u32 sw = f->crop_en ? f->src_w : f->w, sh = f->crop_en ? f->src_h : f->h;
    /* Each of the four sizes is a divisor or feeds one below, so a zero leaves the stored
       rectangle alone. */
    if (!bw || !bh || !sw || !sh) return 0;
    /* Ratios are fixed point with 1024 meaning 1:1, and the axis with the larger ratio fills its
       side of the box. For 1920x1080 into 1280x1280, kw is 1536 and kh is 864, so the width stays
       1280 and the height becomes 1080 * 1024 / 1536 = 720. */
    u32 kw = sw * 1024u / bw, kh = sh * 1024u / bh;
    VPP_D("scale_w:%d scale_h:%d\n", kw, kh);
    u32 dw, dh;
    if (kh < kw) {
        dh = sh * 1024u / kw;
        dw = bw;
        VPP_D("dst_h changes to %d\n", dh);
    } else {
        dw = sw * 1024u / kh;
        dh = bh;
        VPP_D("dst_w changes to %d\n", dw);
    }
    /* A truncated ratio can overshoot the box when both ratios are equal: 100 into 1000 gives 102
       instead of 102.4, and 102400 / 102 is 1003. The clamp brings that back to 1000. */
    if (dw > bw) dw = bw;
    if (dh > bh) dh = bh;
    dw = even_down(dw);
    dh = even_down(dh);
    u32 x0, y0;
    /* Automatic mode places the picture in the whole output: alignment 1 is the near edge, 2 the
       far edge and other values centre it, so 720 lines in 1280 start at 280. Manual mode keeps
       the origin of the given rectangle and changes only its size. */
    if (attr->aspect_mode == VPP_ASPECT_AUTO) {
        x0 = attr->h_align == 1 ? 0 : attr->h_align == 2 ? bw - dw : (bw - dw) / 2;
        y0 = attr->v_align == 1 ? 0 : attr->v_align == 2 ? bh - dh : (bh - dh) / 2;
    } else {
        x0 = a->dst.x0;
        y0 = a->dst.y0;
    }
    a->dst.x0 = (u16)even_up(x0);
    a->dst.y0 = (u16)even_up(y0);
    a->dst.w = (u16)dw;
    a->dst.h = (u16)dh;
    VPP_D("dst_x0: %d dst_y0: %d, dst_w: %d, dst_h: %d\n", a->dst.x0, a->dst.y0, a->dst.w, a->dst.h);
    return 1;
}

/* Both bounds are inclusive. The callers lower a step equal to VPP_STEP_MAX by one afterwards, so
   the value written stays below it. */
static s32 step_in_range(u32 step, const char *axis) {
    if (step < VPP_STEP_MIN || step > VPP_STEP_MAX) {
        VPP_E("%s: %d is error.Must between 32 - 32768\n", axis, step);
        return 0;
    }
    return 1;
}

/* Programs one output by comparing the input size of a slice with its output size, then using the
   up-scaler, down-scaler 0 or both. When the axes go in opposite directions, the up-scaler
   enlarges one and passes the other through, and the down-scaler then shrinks that other one. */
void vppdev_resize(vpp_cmd_list *list, ivps_frame *f, vpp_wq_attr *attr, u32 out_idx, u32 slices, u32 batch) {
    if (!list || !f || !attr || out_idx >= VPP_OUT_NUM) return;
    u32 s = slices ? slices : 1;
    vpp_out_attr *a = &attr->out[out_idx];
    /* Only widths are divided among slices; heights stay whole. */
    u32 ci = (f->crop_en ? f->src_w : f->w) / s, hi = f->crop_en ? f->src_h : f->h;
    /* Everything is switched off first, so the early returns below, on an empty size or a step out
       of range, leave no scaler enabled from an earlier setup. */
    vpp_writel(list, REG_UP_EN, 0, batch);
    for (u32 k = 0; k < VPP_SCALER_NUM; k++) vpp_writel(list, REG_SD_EN + VPP_SCALER_STRIDE * k, 0, batch);

    u32 co = a->width / s, ho = a->height;
    if (attr->aspect_mode && aspect_ratio_ctl(f, attr, a)) {
        /* Each slice must get an even width, so the total has to be a multiple of 2 * s. With 2
           slices, 1278 is cut to 1276 and each slice gets 638. */
        if (a->dst.w % (2 * s)) {
            VPP_D("Slice mode attr dst_w: %d should be aligned to %d.\n", a->dst.w, 2 * s);
            a->dst.w = (u16)(a->dst.w / (2 * s) * (2 * s));
            VPP_D("Attr dst_w change to %d.\n", a->dst.w);
        }
        co = a->dst.w / s;
        ho = a->dst.h;
    }
    VPP_D("Width_slice: %d, aspect_mode: %d, input_w: %d, input_h: %d, output_w: %d, output_h: %d\n", s,
          attr->aspect_mode, ci, hi, co, ho);
    /* Catches sizes that became zero through the slice division or the rounding above, before they
       are used as divisors. */
    if (!ci || !hi || !co || !ho) {
        VPP_E("input %dx%d or output %dx%d is empty\n", ci, hi, co, ho);
        return;
    }
    if (ci == co && hi == ho) {
        VPP_D("Don't need to scale\n");
        /* A compressed output that is not scaled has its width padded to the next multiple of 128:
           1000 becomes 1024, while 1024 stays. */
        if (a->fbc_en) {
            u32 w = (co + 127) / 128 * 128;
            VPP_D("dst_width: %d, tmp_pic_width: %d.\n", co, w);
            co = w;
        }
        vpp_writel(list, REG_SD_SIZE, ho << 16 | co, batch);
        return;
    }
    /* State 1 means narrower but taller, 2 means wider but shorter, and 0 covers the rest,
       including one unchanged axis. */
    u32 state = (ci > co && hi < ho) ? 1 : (ci < co && hi > ho) ? 2 : 0;
    VPP_D("cur_scale_sts: %d\n", state);
    u32 hs = ci * 1024u / co, vs = hi * 1024u / ho;
    if (!step_in_range(hs, "scale_w") || !step_in_range(vs, "scale_h")) return;
    if (hs == VPP_STEP_MAX) hs = VPP_STEP_MAX - 1;
    if (vs == VPP_STEP_MAX) vs = VPP_STEP_MAX - 1;

    /* The filter window is 3 from a whole-number reduction of 2 upwards and 1 below that: 2160 to
       1080 lines gives 3, 1080 to 720 gives 1. An axis that does not shrink gets 1. */
    u32 v = hi / ho;
    u32 wh = v <= 1 ? 1 : 3;
    u32 ww = (ci == co || ci / co <= 1) ? 1 : 3;
    if (hi == ho) wh = 1;
    if (state == 2) ww = 1;
    if (state == 1) wh = 1;
    VPP_D("scale_w: %d, scale_h: %d, winsize_w: %d, winsize_h: %d\n", hs, vs, ww, wh);

    if (co > ci || ho > hi) {
        VPP_D("Scale up.\n");
        vpp_writel(list, REG_UP_EN, 1, batch);
        /* The up-scaler's size is that of the intermediate picture. For 1920x1080 to 1280x1440 it
           is 1920x1440, with a vertical step of 768 and a horizontal step of 1024, which leaves
           the width to the down-scaler. */
        if (state == 1) {
            vpp_writel(list, REG_UP_SIZE, ho << 16 | ci, batch);
            vpp_writel(list, REG_UP_VSTEP, vs, batch);
            vpp_writel(list, REG_UP_HSTEP, 1024, batch);
        } else if (state == 2) {
            vpp_writel(list, REG_UP_SIZE, hi << 16 | co, batch);
            vpp_writel(list, REG_UP_VSTEP, 1024, batch);
            vpp_writel(list, REG_UP_HSTEP, hs, batch);
        } else {
            vpp_writel(list, REG_UP_SIZE, ho << 16 | co, batch);
            vpp_writel(list, REG_UP_VSTEP, vs, batch);
            vpp_writel(list, REG_UP_HSTEP, hs, batch);
        }
    }
    if (co < ci || ho < hi) {
        VPP_D("Scale down.\n");
        /* A non-zero answer leaves the down-scaler disabled and skips its coefficients, yet the
           output size at the end is still written. */
        if (vppdev_scaledown_hardware_constraint(ci, hi, co, ho, ww, wh) == 0) {
            vpp_writel(list, REG_SD_EN, 1, batch);
            /* The vertical step sits in the high half and the horizontal one in the low half. The
               axis already enlarged by the up-scaler gets 1024 here, or it would be scaled twice. */
            u32 step = state == 1 ? (hs | 1024u << 16) : state == 2 ? (vs << 16 | 1024u) : (vs << 16 | hs);
            vpp_writel(list, REG_SD_STEP, step, batch);
            vpp_writel(list, REG_SD_WIN_H, wh, batch);
            vpp_writel(list, REG_SD_WIN_W, ww, batch);
            /* The coefficient range follows the horizontal step alone; the two window sizes are
               passed on separately. */
            u32 r = (u32)ivps_scale_range_transform(hs);
            vpp_writel(list, VPP_SD_SUM_REG, vpp_scale_filter_sum_word(r, ww, wh), batch);
            vpp_scale_filter_attr_config(list, r, 0, ww, wh, batch);
            if (!f->fbc_en) {
                /* The corrected height depends on the reduction rounded up and on the window. From
                   1080 to 270 lines, q is 4 and wh is 3, so 1080 + 3 + 2 - 4 - 2 = 1079 is rounded
                   to 1078. An even input height changes only once q reaches 4. */
                u32 q = (hi + ho - 1) / ho;
                u32 c = even_down(hi + wh + 2 - q - (wh + 1) / 2);
                VPP_D("height_quotient: %d, height_remainder: %d, correct_height: %d, input_height: %d.\n", q,
                      hi % ho, c, hi);
                if (c != hi) {
                    VPP_D("height correct.\n");
                    vpp_writel(list, REG_IN_SIZE2, c << 16 | ci, batch);
                    vpp_writel(list, REG_IN_SIZE, c << 16 | ci, batch);
                    /* In state 2 the up-scaler passes the height through, so its output height has
                       to follow the corrected input height. */
                    if (state == 2) vpp_writel(list, REG_UP_SIZE, c << 16 | co, batch);
                }
            }
        }
    }
    vpp_writel(list, REG_SD_SIZE, ho << 16 | co, batch);
}

/* The aspect rectangle of HW channel c into its aspect field; 0 for a compressed channel. */
static s32 chn_aspect_ctl(const ivps_frame *f, const vpp_wq_attr *attr, vpp_chn_attr *c) {
    if (c->fbc_en) {
        VPP_E("FBCDC mode don't support aspect ratio.\n");
        return 0;
    }
    /* The channel is dressed up as an output so that the same calculation serves both, with the
       aspect field standing in for the dst rectangle. If the calculation declines, the field keeps
       its value and the answer is still 1. */
    vpp_out_attr tmp = {0};
    tmp.width = c->width;
    tmp.height = c->height;
    tmp.dst = c->aspect;
    if (aspect_ratio_ctl(f, attr, &tmp)) c->aspect = tmp.dst;
    return 1;
}

/* Odd channels need a reduction of at least 2: 1920 to 960 gives 2048 and passes, 1920 to 1280
   gives 1536 and is refused. Even channels have only the upper limit. */
s32 vpp_chn_step_ok(u32 j, u32 step, const char *axis) {
    if (j & 1) {
        if (step < 2048 || step > VPP_STEP_MAX) {
            VPP_E("%s: %d is error.Must between 2048 - 32768\n", axis, step);
            VPP_E("CHN[1] and CHN[3]'s scaledown factor must >= 2\n");
            return 0;
        }
    } else if (step > VPP_STEP_MAX) {
        VPP_E("%s: %d is error.Must <= 32768\n", axis, step);
        return 0;
    }
    return 1;
}

/* Serves several channels from one input: the shared up-scaler makes a single W x H picture, and
   each channel's own down-scaler reduces that picture to its size. Widths stay whole here and are
   divided by the slice count where they are written. */
void vppdev_subfilter_resize(vpp_cmd_list *list, ivps_frame *f, const ivps_frame outs[VPP_HWCHN_NUM],
                             vpp_wq_attr *attr, u32 slices, u32 batch) {
    if (!list || !f || !outs || !attr) return;
    u32 s = slices ? slices : 1;
    u32 ci = f->crop_en ? f->src_w : f->w, hi = f->crop_en ? f->src_h : f->h;
    VPP_D("Input_w: %d, input_h: %d\n", ci, hi);
    if (!ci || !hi) return;
    vpp_writel(list, REG_UP_EN, 0, batch);
    for (u32 k = 0; k < VPP_SCALER_NUM; k++) vpp_writel(list, REG_SD_EN + VPP_SCALER_STRIDE * k, 0, batch);

    /* Starting from the input size means the shared picture is enlarged or left alone, and
       reductions are left to the channels. */
    u32 W = ci, H = hi;
    for (u32 j = 0; j < VPP_HWCHN_NUM; j++) {
        if (!outs[j].valid) continue;
        if (attr->chn[j].width > W) W = attr->chn[j].width;
        if (attr->chn[j].height > H) H = attr->chn[j].height;
    }
    s32 up = 0;
    if (W > ci || H > hi) {
        u32 vs = hi * 1024u / H, hs = ci * 1024u / W;
        if (attr->aspect_mode) {
            /* The larger step, meaning the smaller enlargement, is applied to both axes to keep
               the proportions. For 1920x1080 with maxima of 3840x2880 the steps are 512 and 384,
               so 512 wins and H drops to 2160. */
            if (hs > vs) {
                vs = hs;
                H = even_down(hi * 1024u / vs);
                VPP_D("max_height changes to %d\n", H);
            } else {
                hs = vs;
                W = even_down(ci * 1024u / hs);
                VPP_D("max_width changes to %d\n", W);
            }
        }
        /* Only the lower limit needs a test, because W and H are not below the input here and the
           steps cannot exceed 1024. */
        if (hs < VPP_STEP_MIN || vs < VPP_STEP_MIN) {
            VPP_E("scale_w: %d is error.Must between >= 32\n", hs < VPP_STEP_MIN ? hs : vs);
            return;
        }
        vpp_writel(list, REG_UP_EN, 1, batch);
        vpp_writel(list, REG_UP_SIZE, H << 16 | W / s, batch);
        vpp_writel(list, REG_UP_VSTEP, vs, batch);
        vpp_writel(list, REG_UP_HSTEP, hs, batch);
        VPP_D("Scale up. w: %d, h: %d, scale_w: %d, scale_h: %d\n", W, H, hs, vs);
        up = 1;
    }
    if (attr->aspect_mode && !f->fbc_en)
        for (u32 j = 0; j < VPP_HWCHN_NUM; j++)
            if (outs[j].valid && !chn_aspect_ctl(f, attr, &attr->chn[j])) break;

    u32 max_c = 0;
    for (u32 j = 0; j < VPP_HWCHN_NUM; j++) {
        /* Programming a channel takes bit 0x10 of valid, whereas the size maximum above counts a
           channel with any bit set. */
        if (!(outs[j].valid & 0x10)) continue;
        vpp_chn_attr *c = &attr->chn[j];
        u32 tw = c->width, th = c->height;
        if (attr->aspect_mode) {
            if (c->aspect.w % (2 * s)) {
                VPP_E("Slice mode HWCHN[%d] attr dst_w: %d should be aligned to %d.\n", j, c->aspect.w, 2 * s);
                c->aspect.w = (u16)(c->aspect.w / (2 * s) * (2 * s));
                VPP_E("HWCHN[%d] attr dst_w change to %d.\n", j, c->aspect.w);
            }
            tw = c->aspect.w;
            th = c->aspect.h;
        }
        if (!tw || !th) continue;
        u32 reg = VPP_SCALER_STRIDE * j;
        /* The comparison is with the shared picture, not with the input, since that is what
           reaches the channel. */
        if (tw < W || th < H) {
            VPP_D("HW_CHN[%d]Scale down.\n", j);
            u32 wi = W / s, wo = tw / s;
            if (!wo) continue;
            u32 hs = wi * 1024u / wo, vs = H * 1024u / th;
            if (!vpp_chn_step_ok(j, hs, "scale_w") || !vpp_chn_step_ok(j, vs, "scale_h")) continue;
            if (hs == VPP_STEP_MAX) hs = VPP_STEP_MAX - 1;
            if (vs == VPP_STEP_MAX) vs = VPP_STEP_MAX - 1;
            u32 ww = (W == tw || W / tw <= 1) ? 1 : 3;
            u32 wh = (H == th || H / th <= 1) ? 1 : 3;
            if (vppdev_hwchn_scaledown_hardware_constraint(j, wi, H, wo, th, ww, wh) == 0) {
                /* A refused width drops the channel entirely, without an output size. A refused
                   hardware constraint above only leaves the scaler off and still reaches the size
                   write. */
                if (vpp_scalerdown_width_check(j, wo, c->fbc_en)) {
                    vpp_writel(list, REG_SD_EN + reg, 0, batch);
                    continue;
                }
                vpp_writel(list, REG_SD_EN + reg, 1, batch);
                vpp_writel(list, REG_SD_STEP + reg, vs << 16 | hs, batch);
                vpp_writel(list, REG_SD_WIN_H + reg, wh, batch);
                vpp_writel(list, REG_SD_WIN_W + reg, ww, batch);
                u32 r = (u32)ivps_scale_range_transform(hs);
                vpp_writel(list, VPP_SD_SUM_REG + reg, vpp_scale_filter_sum_word(r, ww, wh), batch);
                vpp_scale_filter_attr_config(list, r, j, ww, wh, batch);
                u32 q = (H + th - 1) / th;
                u32 cc = even_down(H + wh + 2 - q - (wh + 1) / 2);
                /* The channels share one input, so the largest corrected height among them is the
                   one used. */
                if (cc > max_c) max_c = cc;
            }
        }
        u32 ow = tw / s;
        if (tw == ci && th == hi && c->fbc_en && !up) {
            u32 w = (ow + 127) / 128 * 128;
            VPP_D("dst_width / input->width_slice: %d, tmp_pic_width: %d.\n", ow, w);
            ow = w;
        }
        vpp_writel(list, REG_SD_SIZE + reg, th << 16 | ow, batch);
    }
    if (f->fbc_en) return;
    s32 h_up = up && H > hi;
    VPP_D("scaleup_switch: %d, height_scaleup_switch: %d, max_correct_height: %d, input_height: %d\n", up, h_up, max_c,
          H);
    /* The correction was worked out from H. Once the up-scaler has changed the height, H is no
       longer the input height, so nothing is corrected then. */
    if (!h_up && max_c && max_c != H) {
        VPP_D("height correct. max_correct_height: %d\n", max_c);
        vpp_writel(list, REG_IN_SIZE2, max_c << 16 | ci / s, batch);
        vpp_writel(list, REG_IN_SIZE, max_c << 16 | ci / s, batch);
        /* Here the up-scaler enlarged only the width, so its output height must match the
           corrected input height. */
        if (up) vpp_writel(list, REG_UP_SIZE, max_c << 16 | W / s, batch);
    }
}
