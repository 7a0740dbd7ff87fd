# A second, separate model of the post-processor units' scaler coefficient buffers (tap counts,
# kernels, quantised phase rows, edge sums, the field-picture refresh), kept apart from the
# library's code. It prints the rows of the exact-answer tables of vdec_ppu_cfg_test.cpp:
#   python3 scaler_coeff_model.py
import math, sys

PI = math.pi

def tdiv(a, b):  # integer division toward zero
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q

def trunc(x):
    return int(x)  # toward zero

def sin_series(y):
    s = 0.0
    term = y
    n = 1
    sign = 1
    # y, then y^3/3!, ...
    while abs(term) > 1e-7:
        s += sign * term
        # next odd term: y^(n+2)/(n+2)! computed as y*(y*(term)/(n+1))/(n+2)
        t1 = y * term / (n + 1)
        term = y * t1 / (n + 2)
        n += 2
        sign = -sign
    return s

def taps_of(cw, sw, f, p):
    if sw == cw:
        return 0
    down = sw < cw
    if f == 0:
        n = 2 * (cw // sw) if down else 1
    elif f in (1, 3, 4, 5):
        if down:
            n = (sw - 1 + 2 * p * cw) // sw
        else:
            n = {1: 4, 4: 4, 3: 2, 5: 1}[f]
    elif f == 6:
        n = (p * cw + sw - 1) // sw if down else 1
    elif f == 7:
        n = 2
    elif f == 8:
        n = 4
    else:
        n = 1
    t = n | 1
    t = min(t, cw - 2)
    t = min(t, 127)
    return t

def step_start(cw, sw, sel):
    step = (cw * 65536 + sw // 2) // sw
    step += step & 1
    if sel == 0:
        start = tdiv(step - 65536, 2)
    elif sel == 1:
        start = 0
    else:
        start = tdiv(step, 2)
    return step, start

def centre(start, step, m):
    a = start + 32768 + m * step
    c = tdiv(a, 65536)
    ph = (a - c * 65536) >> 11
    return c, ph

def offset_of(taps, cw, sw, step, start):
    if taps <= 2:
        return 0  # a one-tap window keeps its tap
    if taps % 8 == 1:
        return 2
    if sw < cw:
        half = taps // 2
        cs = [centre(start, step, m)[0] for m in range(sw)]
        for m in range(4, sw):
            if cs[m - 4] + half > cs[m] - half:
                return 2
    return 0

def phase_class(R, down):
    if not down:
        return 4
    if R < 8: return 4
    if R < 16: return 3
    if R < 32: return 2
    if R < 64: return 1
    return 0

def kernel(f, p, taps, k, j, cw, sw, prev):
    V = taps // 2
    x = (j - V) - (k - 16) / 32.0
    r = sw / cw if sw <= cw else 1.0
    d = r * abs(x)
    if f == 0:
        fa = trunc(65536.0 * sw / cw)
        if V % 2 == 0:
            if V // 2 <= j <= (3 * taps) // 4 - 1:
                return fa
            if j == (3 * taps) // 4:
                return 65536 - fa * V
            return 0
        lo = V - (V + 1) // 2
        hi = V + (V + 1) // 2
        if lo < j < hi:
            return fa
        if j == lo or j == hi:
            return ((65536 - fa * V) & 0xffffffff) // 2
        return 0
    if f == 1:
        if d == 0:
            return 65535
        if d > p:
            return 0
        a = float(p)
        return trunc(a * sin_series(PI * d) * sin_series(PI * d / a) / (PI * PI * d * d) * 65536)
    if f == 2:
        return 65535
    if f == 3:
        return trunc((1 - d) * 65536) if d < 1 else 0
    if f == 4:
        if d < 1:
            v = (3 * d * d * d - 5 * d * d + 2) / 2
        elif d < 2:
            v = (-d * d * d + 5 * d * d - 8 * d + 4) / 2
        else:
            v = 0.0
        return trunc(v * 65536)
    if f == 5:
        if j == 0 or j == taps - 1:
            return 0
        c3, c2, c1, c0 = 1.196152422706632, -2.196152422706632, 0.0, 1.0
        while d > 1:
            d = d - 1
            c3, c2, c1, c0 = (-c1 - 3 * c2 - 6 * c3, c2 + 3 * c3, 2 * c2 + c1 + 3 * c3, 0.0)
        return trunc((((c3 * d + c2) * d + c1) * d + c0) * 65536)
    if f == 6:
        return 65536 // taps
    if f == 7:
        ax = abs(x)
        return trunc((1 - ax) * 65536) if ax < 1 else 0
    if f == 8:
        ax = abs(x)
        if ax < 1:
            v = 1.25 * ax ** 3 - 2.25 * ax ** 2 + 1
        elif ax < 2:
            v = -0.75 * ax ** 3 + 3.75 * ax ** 2 - 6 * ax + 3
        else:
            v = 0.0
        return trunc(v * 65536)
    return prev

def quant_row(vals, taps, off, q, shift):
    R = taps - off
    w = vals[off // 2: off // 2 + R]
    S = sum(w)
    out = []
    for v in w:
        c = trunc(v / S * 65536) if S != 0 else 0
        m = abs(c)
        t = m - m % q
        if m & (q // 2):
            t += q
        out.append(t if c > 0 else -t)
    N = sum(out)
    if N >= 65536:
        E = N - 65536
        if E >= q:
            s = taps // 2 - off // 2 - E // (2 * q)
            assert 0 <= s and s + E // q <= R, ('window', s, E // q, R)
            for i in range(E // q):
                out[s + i] -= q
    else:
        D = 65536 - N
        if D >= q:
            s = taps // 2 - off // 2 - D // (2 * q)
            assert 0 <= s and s + D // q <= R, ('window', s, D // q, R)
            for i in range(D // q):
                out[s + i] += q
    st = []
    after_one = False
    for v in out:
        if after_one:
            st.append(1)
            after_one = False
            if v == 65536:
                after_one = True  # not expected
            continue
        if v == 65536:
            st.append((65536 - q) >> shift)
            after_one = True
        else:
            st.append(v >> shift)
    return st

def direction(buf, base, sums_base, cw, sw, f, p, sel, q, shift):
    taps = taps_of(cw, sw, f, p)
    if taps == 0:
        return (0, 0, 4)
    step, start = step_start(cw, sw, sel)
    off = offset_of(taps, cw, sw, step, start)
    R = taps - off
    down = sw < cw
    cls = phase_class(R, down)
    row = ((R + 7) // 8 * 8) if down else 8
    every = 1 << (4 - cls)
    for k in range(0, 32, every):
        vals = []
        prev = 0
        for j in range(taps):
            prev = kernel(f, p, taps, k, j, cw, sw, prev)
            vals.append(prev)
        st = quant_row(vals, taps, off, q, shift)
        i = k // every
        for t in range(row):
            buf[base + i * row + t] = st[t] if t < R else 0
    half = (taps - off) // 2
    def entry(ph, t):
        return buf[base + (ph // every) * row + t]
    left, right = [], []
    for m in range(sw):
        c, ph = centre(start, step, m)
        if c - half < 0:
            left.append(sum(entry(ph, t) for t in range(0, half - c + 1)))
        elif len(left) < 2:
            left.append(entry(ph, 0))
        if c + half >= cw:
            right.append(sum(entry(ph, t) for t in range(half - c + cw - 1, 2 * half + 1)))
    chroma = []
    for m in range(sw // 2):
        c, ph = centre(start, step, m)
        if c + half >= cw // 2:
            chroma.append(sum(entry(ph, t) for t in range(half - c + cw // 2 - 1, 2 * half + 1)))
    def put(i, lst):
        for n in range(2):
            buf[sums_base + i + n] = lst[n] if n < len(lst) else 0
    put(0, left); put(2, right); put(4, chroma)
    return (taps, off, cls)

def build(cw, ch, sw, sh, f, p, mode, sel=0):
    buf = [0x5555] * 1088
    q, shift = (1024, 10) if mode else (128, 7)
    x = direction(buf, 0, 512, cw, sw, f, p, sel, q, shift)
    y = direction(buf, 256, 528, ch, sh, f, p, sel, q, shift)
    return buf, x, y

def fnv(buf):
    h = 0xcbf29ce484222325
    for v in buf[:534]:
        u = v & 0xffff
        for b in (u & 0xff, u >> 8):
            h ^= b
            h = (h * 0x100000001b3) & 0xffffffffffffffff
    return h

def field_sums(cw, ch, sw, sh, f, p, mode, sel=0, A=2):
    """Entries 528..533 after the per-picture refresh of a field picture."""
    buf, x, y = build(cw, ch, sw, sh, f, p, mode, sel)
    taps, off, cls = y
    step, start = step_start(ch, sh, sel)
    R = taps - off
    row = ((R + 7) // 8 * 8) if sh < ch else 8
    every = 1 << (4 - cls)
    half = R // 2
    def entry(ph, t):
        return buf[256 + (ph // every) * row + t]
    out = list(buf[528:534])
    if sh >= A:
        n_in, n_out = ch // A, sh // A
        left, right = [], []
        for m in range(n_out):
            c, ph = centre(start, step, m)
            if c - half < 0:
                left.append(sum(entry(ph, t) for t in range(0, half - c + 1)))
            elif len(left) < 2:
                left.append(entry(ph, 0))
            if c + half >= n_in:
                right.append(sum(entry(ph, t) for t in range(half - c + n_in - 1, 2 * half + 1)))
        for n in range(2):
            out[n] = left[n] if n < len(left) else 0
            out[2 + n] = right[n] if n < len(right) else 0
    if sh // 2 >= A:
        n_in, n_out = (ch // 2) // A, (sh // 2) // A
        right = []
        for m in range(n_out):
            c, ph = centre(start, step, m)
            if c + half >= n_in:
                right.append(sum(entry(ph, t) for t in range(half - c + n_in - 1, 2 * half + 1)))
        for n in range(2):
            out[4 + n] = right[n] if n < len(right) else 0
    return buf[528:534], out


TABLE = [
    (1920, 1080, 960, 540, 1, 2, 1, 0), (1920, 1080, 1280, 720, 1, 3, 0, 0), (1920, 1080, 768, 1080, 1, 2, 1, 0),
    (1280, 720, 1920, 1080, 1, 2, 1, 0), (1920, 1080, 960, 1080, 0, 0, 1, 0), (1920, 1080, 640, 360, 0, 0, 0, 1),
    (1920, 1080, 960, 540, 2, 0, 1, 2), (1920, 1080, 960, 540, 3, 1, 0, 0), (1920, 1080, 1440, 810, 4, 2, 1, 0),
    (1280, 720, 1920, 1080, 4, 2, 0, 1), (1920, 1080, 960, 540, 5, 4, 1, 0), (1920, 1080, 600, 400, 6, 1, 1, 0),
    (1920, 1080, 960, 540, 7, 0, 0, 2), (720, 480, 1920, 1080, 8, 0, 1, 0), (4096, 2160, 32, 16, 1, 2, 1, 0),
    (1000, 100, 998, 50, 1, 2, 0, 0), (1920, 1080, 300, 200, 1, 2, 1, 1),
]
FIELD = [(1079, 333, 4, 2, 0, 1), (1080, 719, 1, 3, 0, 2)]


def sums_text(v):
    return ", ".join("U" if x == 0x5555 else str(x) for x in v)


if __name__ == '__main__':
    for c in TABLE:
        buf, x, y = build(*c)
        print("{%d, %d, %d, %d, %d, %d, %d, %d, {%d, %d, %d}, {%d, %d, %d}, 0x%016xull, {%s}}," %
              (*c, *x, *y, fnv(buf), sums_text(buf[512:518] + buf[528:534])))
    for ch, sh, f, p, mode, sel in FIELD:
        frame, field = field_sums(1920, ch, 1920, sh, f, p, mode, sel)
        print("{%d, %d, %d, %d, %d, %d, {%s}, {%s}}," % (ch, sh, f, p, mode, sel, sums_text(frame), sums_text(field)))
