// The decoder cores: one thread each, running a picture from the core's register window or a
// linked command buffer. Fields are read and written through the register map that the
// decoder library's field table is generated from.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dwl_ioctl.h"
#include "quil_emu/log.hpp"
#include "quil_vdec_hw.hpp"
#include "regmap/regmap_ids.h"
#include "vdec_output.hpp"
#if QUIL_VDEC_PIXEL
#include "vdec_jpeg_run.hpp"
#include "vdec_rlc.hpp"
#endif

namespace quil::hw::vdec {

namespace {

constexpr const char* tag_name = "vdec-hw";

struct field {
    uint32_t word, width, shift;
};
constexpr field k_fields[] = {
#define VDEC_REG_FIELD(id, word, width, shift, writable) {word, width, shift},
#include "regmap/regmap.def"
#undef VDEC_REG_FIELD
};
static_assert(sizeof(k_fields) / sizeof(k_fields[0]) == VDF_FIELD_COUNT, "one entry per field id");

uint32_t mask_of(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1); }

// The stream-end flag the cores raise when their input ends at a picture end (no name in the map).
constexpr uint32_t k_fld_strm_end = 67;
// Low-latency input on (HEVC): the stream length grows while the core runs.
constexpr uint32_t k_fld_ll_on = 66;
// Start code present (H.264 and HEVC): clear, the run's data is one NAL unit without its start code.
constexpr uint32_t k_fld_start_code = 346;
// HEVC picture height in minimum coding blocks, and the log2 of that block size.
constexpr uint32_t k_fld_hevc_height_cb = 69;
constexpr uint32_t k_fld_hevc_log2_min_cb = 337;
// The high half of the run-length mode's control-word address (no word in this map: reads 0).
constexpr uint32_t k_fld_rlc_ctrl_hi = 1238;
// Run-length mode: bytes per macroblock of the control words, residual data, motion vectors and
// intra modes.
constexpr uint64_t k_rlc_ctrl_bytes = 8, k_rlc_residual_bytes = 880, k_rlc_mv_bytes = 64, k_rlc_intra_bytes = 8;
// H.264 chroma QP offsets (Cb, Cr, two's complement in their fields), and the luma addresses
// of the 16 reference slots (their low halves: card DDR lies below 4 GiB).
constexpr uint32_t k_fld_chroma_qp[2] = {84, 85};
constexpr uint32_t k_fld_ref_lo[16] = {VDF_REF0_LO,  VDF_REF1_LO,  VDF_REF2_LO,  VDF_REF3_LO,  VDF_REF4_LO,  VDF_REF5_LO,
                                      VDF_REF6_LO,  VDF_REF7_LO,  VDF_REF8_LO,  VDF_REF9_LO,  VDF_REF10_LO, VDF_REF11_LO,
                                      VDF_REF12_LO, VDF_REF13_LO, VDF_REF14_LO, VDF_REF15_LO};

uint32_t get(const volatile uint32_t* regs, uint32_t id) {
    const field& f = k_fields[id];
    if (f.word == 0) return 0;
    return (regs[f.word] >> f.shift) & mask_of(f.width);
}
void set(volatile uint32_t* regs, uint32_t id, uint32_t v) {
    const field& f = k_fields[id];
    if (f.word == 0) return;
    const uint32_t m = mask_of(f.width);
    regs[f.word] = (regs[f.word] & ~(m << f.shift)) | ((v & m) << f.shift);
}
uint64_t get64(const volatile uint32_t* regs, uint32_t lo, uint32_t hi) {
    return static_cast<uint64_t>(get(regs, lo)) | (static_cast<uint64_t>(get(regs, hi)) << 32);
}
// A field holding a two's complement value of its width.
int32_t signed_field(const volatile uint32_t* regs, uint32_t id) {
    const uint32_t width = k_fields[id].width, v = get(regs, id);
    if (width == 0 || width >= 32) return static_cast<int32_t>(v);
    return (v >> (width - 1)) & 1u ? static_cast<int32_t>(v) - (1 << width) : static_cast<int32_t>(v);
}

bool in_ddr(uint64_t addr, uint64_t len) { return addr >= ddr_base && addr <= ddr_end && len <= ddr_end - addr; }

// The decoding mode of a run (field 28): the H.264 core's 10-bit layout (15) decodes H.264 as
// mode 0 does.
constexpr uint32_t k_mode_h264_high10 = 15;
uint32_t mode_of(const volatile uint32_t* regs) {
    const uint32_t m = get(regs, VDF_DEC_MODE);
    return m == k_mode_h264_high10 ? ZV_VDEC_MODE_H264 : m;
}

// An H.264 run in run-length mode: the library parsed the slice data and gives per-macroblock
// words in place of a stream.
bool rlc_run(const volatile uint32_t* regs) {
    return mode_of(regs) == ZV_VDEC_MODE_H264 && get(regs, VDF_RLC_MODE) == 1;
}
// A register image that starts a low-latency H.264 run: stream length 0 and no stream-end mark
// (a run-length run reads no stream).
bool low_latency_image(const volatile uint32_t* regs) {
    return mode_of(regs) == ZV_VDEC_MODE_H264 && get(regs, VDF_STRM_LENGTH) == 0 &&
           !get(regs, k_fld_strm_end) && !rlc_run(regs);
}

constexpr uint8_t k_row_mark[8] = {0xD0, 0xDE, 0xC0, 0xDE, 0x0D, 0xEC, 0x0D, 0xED};

struct job {
    bool buffer = false;
    uint64_t tag = 0;
    uint64_t phys = 0;
    uint32_t bytes = 0;
    uint16_t main_addr = 0;
    uint64_t bus_base = 0;
    bool low_latency = false;  // started with stream length 0 and no stream-end mark
    uint64_t ticket = 0;       // video cores: the order the job was started in (from 1)
    uint64_t stream = 0;       // the stream it belongs to (0: unknown)
    bool hold = false;         // its end is reported only once the video_hold switch is given again
};

// A run's end, its report held back.
struct held_end {
    unsigned core = 0;
    uint64_t tag = 0;
    uint32_t status = 0;
};

class vdec_model final : public model {
public:
    vdec_model(std::shared_ptr<emu::memory_file> mem, done_fn done)
        : m_mem(std::move(mem)), m_done(std::move(done)), m_output(picture_output::create()) {}

    int start_threads() {
        m_base = m_mem->base();
        if (!m_base || m_mem->size() < ddr_end) return -EIO;
        for (unsigned c = 0; c < max_cores; ++c)
            m_threads.emplace_back([this, c] {
                const std::string name = "hw-vdec" + std::to_string(c);  // each picture's core
                pthread_setname_np(pthread_self(), name.c_str());
                core_loop(c);
            });
        // card memory given back (a freed stream buffer): the streams read from it are over
        m_watch = m_mem->watch_releases([this](uint64_t addr, uint64_t len) {
            if (m_output) m_output->drop(addr, len);
        });
        return 0;
    }

    ~vdec_model() override {
        if (m_watch) m_mem->unwatch_releases(m_watch);
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_stop = true;
        }
        m_stop_flag = true;
        m_cv.notify_all();
        for (auto& cv : m_queue_cv) cv.notify_all();
        for (auto& t : m_threads) t.join();
    }

    void start(unsigned core, uint64_t tag, uint64_t stream) override {
        // Low-latency input is told by the image at the start: the writer's announcements may
        // come before the core's thread reads it.
        job j{false, tag, 0, 0, 0, 0};
        j.stream = stream;
        if (core < max_cores) {
            volatile uint32_t* regs = window(core);
            j.low_latency = low_latency_image(regs);
        }
        submit(core, j);
    }

    void stop(unsigned core, uint64_t tag) override {
        if (core >= max_cores) return;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_stopped[core] = tag;
            // the enable bit drops: the low-latency waits of a run under way end on it
            window(core)[1] &= ~1u;
        }
        m_cv.notify_all();
        // the run under way ends its writes first; a bound only ends a run that never does
        std::unique_lock<std::timed_mutex> run(m_run_mtx[core], std::defer_lock);
        if (!run.try_lock_for(std::chrono::milliseconds(10 * m_timeout_ms.load())))
            QUIL_EMU_LOG(warn, tag_name, "core {}: a stopped run still runs", core);
    }

    void run_buffer(unsigned core, uint64_t tag, uint64_t phys, uint32_t bytes, uint16_t main_addr, uint64_t bus_base,
                    uint64_t stream) override {
        job j{true, tag, phys, bytes, main_addr, bus_base};
        j.stream = stream;
        submit(core, j);
    }

    void patch_buffer(unsigned core, uint64_t tag, uint32_t word, uint32_t mask, uint32_t value) override {
        if (core >= max_cores || word == 0 || word >= 768 || mask == 0) return;
        std::lock_guard<std::mutex> lock(m_mtx);
        bool known = m_cur_tag[core] == tag;
        for (const job& q : m_queue[core]) known = known || (q.buffer && q.tag == tag);
        if (!known) return;  // over: nothing reads it any more
        if (m_live[core] == tag) {
            volatile uint32_t* regs = window(core);
            regs[word] = (regs[word] & ~mask) | (value & mask);
            return;
        }
        patch& p = m_patches[tag][word];
        p.mask |= mask;
        p.value = (p.value & ~mask) | (value & mask);
    }

    void set_timeout_ms(uint32_t ms) override { m_timeout_ms = ms; }

    void set_compression(unsigned core, unsigned unit, const compression& c) override {
        if (core >= jpeg_core || unit > 2) return;
        std::lock_guard<std::mutex> lock(m_mtx);
        m_fbc[core][unit] = c;
    }

    std::string trace(uint64_t tag) const override {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_traces.find(tag);
        return it == m_traces.end() ? std::string() : it->second;
    }

    void forget(uint64_t tag) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_traces.erase(tag);
    }

    std::string control(const std::string& key, const std::string& value) override {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (key.empty()) {
            std::ostringstream out;
            out << "runs=" << m_runs << " timeouts=" << m_timeouts << " bus_errors=" << m_bus_errors
                << " buffers=" << m_buffers << " jpeg_runs=" << m_jpeg_runs[0] << "," << m_jpeg_runs[1]
                << " jpeg_peak=" << m_jpeg_peak << " low_latency_runs=" << m_low_latency_runs
                << " low_latency_unended=" << m_low_latency_unended
                << " video_peak=" << m_video_peak << " video_held=" << m_held.size() << " traces=" << m_traces.size()
                << " streams=" << (m_output ? m_output->streams() : 0);
            return out.str();
        }
        char* end = nullptr;
        const long long v = std::strtoll(value.c_str(), &end, 0);
        const bool number = !value.empty() && end && *end == '\0';
        if (key == "reset") {
            m_delay_us = 200;
            m_never_complete = 0;
            m_status = 0;
            m_rows = -1;
            m_corrupt = 0;
            m_pixels = true;
            m_stop_early = 0;
            m_bus_fault = 0;
            m_jpeg_meet = 0;
            m_jpeg_peak = 0;
            m_video_meet = 0;
            m_video_peak = m_video_busy;
            m_video_hold = 0;
            for (uint64_t& n : m_jpeg_runs) n = 0;
            for (auto& core : m_fbc)
                for (compression& c : core) c = compression{};
            ++m_release;  // runs held until the time-out end now
            m_cv.notify_all();
            // a stream buffer of the next program at the same address is a new stream
            if (m_output) m_output->forget();
            report_held(lock);
            return "ok";
        }
        if (!number) return "error: bad value";
        if (key == "delay_us" && v >= 0 && v <= 10000000) m_delay_us = static_cast<uint32_t>(v);
        else if (key == "never_complete" && v >= 0) m_never_complete = static_cast<uint32_t>(v);
        else if (key == "status" && v >= 0 && v <= 0x7FFF) m_status = static_cast<uint32_t>(v);
        else if (key == "rows" && v >= -1 && v <= 0xFFFF) m_rows = static_cast<int32_t>(v);
        else if (key == "corrupt" && v >= 0 && v <= 0xFFFF) m_corrupt = static_cast<uint32_t>(v);
        else if (key == "pixels" && (v == 0 || v == 1)) m_pixels = v == 1;
        else if (key == "stop_early" && v >= 0 && v <= 0xFFFF) m_stop_early = static_cast<uint32_t>(v);
        else if (key == "bus_error" && v >= 0 && v <= 0xFFFF) m_bus_fault = static_cast<uint32_t>(v);
        else if (key == "jpeg_meet" && v >= 0 && v <= 0xFFFF) m_jpeg_meet = static_cast<uint32_t>(v);
        else if (key == "video_meet" && v >= 0 && v <= 0xFFFF) m_video_meet = static_cast<uint32_t>(v);
        else if (key == "video_hold" && v >= 0 && v <= 0xFFFF) {
            m_video_hold = static_cast<uint32_t>(v);
            report_held(lock);
        } else return "error: unknown key";
        return "ok";
    }

private:
    void submit(unsigned core, job j) {
        if (core >= max_cores) return;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (core < jpeg_core) {
                j.ticket = ++m_last_ticket;
                m_open[j.ticket] = j.stream;
                if (++m_video_busy > m_video_peak) m_video_peak = m_video_busy;
                if (m_video_hold > 0) {
                    --m_video_hold;
                    j.hold = true;
                }
            }
            m_queue[core].push_back(j);
        }
        m_queue_cv[core].notify_one();
        m_cv.notify_all();
    }

    void core_loop(unsigned core) {
        for (;;) {
            job j;
            {
                std::unique_lock<std::mutex> lock(m_mtx);
                m_queue_cv[core].wait(lock, [&] { return m_stop || !m_queue[core].empty(); });
                if (m_stop) return;
                j = m_queue[core].front();
                m_queue[core].pop_front();
                m_ticket[core] = j.ticket;
                m_stream[core] = j.stream;
                if (j.buffer) m_cur_tag[core] = j.tag;
            }
            uint32_t status = 0;
            if (j.buffer) {
                status = run_commands(core, j);
            } else {
                // a register-mode run holds its core's run lock while it reads and writes card
                // memory: a stop waits for it; a run stopped before it began does nothing
                const std::lock_guard<std::timed_mutex> run(m_run_mtx[core]);
                if (stopped(core, j.tag)) {
                    finish(window(core), ZV_VDEC_STS_ABORT);
                    status = ZV_VDEC_STS_ABORT;
                } else {
                    m_run_tag[core] = j.tag;
                    status = run_picture(core, window(core), j.low_latency);
                    m_run_tag[core] = 0;
                }
            }
            if (j.buffer) {
                std::lock_guard<std::mutex> lock(m_mtx);
                m_patches.erase(j.tag);
                m_cur_tag[core] = m_live[core] = 0;
            }
            ticket_done(j.ticket);
            if (j.hold) {
                // decoded: the jobs after it go on, its end is told later
                std::lock_guard<std::mutex> lock(m_mtx);
                if (!m_stop) m_held.push_back(held_end{core, j.tag, status});
                continue;
            }
            m_done(core, j.tag, status);
        }
    }

    // The held ends are reported, in the order the runs ended, outside the lock (the report
    // reaches the driver, whose calls come here).
    void report_held(std::unique_lock<std::mutex>& lock) {
        std::vector<held_end> ends;
        ends.swap(m_held);
        lock.unlock();
        for (const held_end& e : ends) m_done(e.core, e.tag, e.status);
    }

    // Under video_meet a video run first waits until a second video job is started (at most the
    // hardware time-out): the core program started a picture while another still ran.
    void video_meet() {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (m_video_meet == 0) return;
        --m_video_meet;
        m_cv.wait_for(lock, std::chrono::milliseconds(m_timeout_ms.load()), [&] { return m_stop || m_video_busy >= 2; });
    }

    // Pictures of one stream on two cores reach the pixel engine in the order they were started:
    // a job waits there until every job of its stream started before it has ended (`all`: every
    // job started before it). A job of an unknown stream counts as one of every stream.
    bool earlier_running(uint64_t t, uint64_t stream, bool all) const {
        for (auto it = m_open.begin(); it != m_open.end() && it->first < t; ++it)
            if (all || stream == 0 || it->second == 0 || it->second == stream) return true;
        return false;
    }
    void wait_turn(std::unique_lock<std::mutex>& lock, unsigned core, bool all) {
        const uint64_t t = core < max_cores ? m_ticket[core] : 0;
        if (t == 0) return;
        const uint64_t stream = m_stream[core];
        m_cv.wait(lock, [&] { return m_stop || !earlier_running(t, stream, all); });
    }
    void wait_turn(unsigned core) {
        std::unique_lock<std::mutex> lock(m_mtx);
        wait_turn(lock, core, false);
    }
    void ticket_done(uint64_t t) {
        if (t == 0) return;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (m_video_busy > 0) --m_video_busy;
            m_open.erase(t);
        }
        m_cv.notify_all();
    }

    volatile uint32_t* window(unsigned core) { return reinterpret_cast<volatile uint32_t*>(m_base + window_of(core)); }

    // Whether the register-mode run `tag` of `core` was stopped.
    bool stopped(unsigned core, uint64_t tag) const {
        std::lock_guard<std::mutex> lock(m_mtx);
        return tag != 0 && m_stopped[core] == tag;
    }

    // Waits the run time, or the hardware time-out for a run that never completes; false when the
    // model stops meanwhile, or the register-mode run under way on `core` is stopped.
    bool run_time(bool& timed_out, unsigned core = max_cores) {
        std::unique_lock<std::mutex> lock(m_mtx);
        // a register-mode run's stop ends its run time, as the end of the model does
        const uint64_t tag = core < max_cores ? m_run_tag[core].load() : 0;
        const auto ended = [&] { return m_stop || (tag != 0 && m_stopped[core] == tag); };
        ++m_runs;
        timed_out = false;
        if (m_never_complete > 0) {
            --m_never_complete;
            timed_out = true;
            ++m_timeouts;
            const uint64_t release = m_release;
            m_cv.wait_for(lock, std::chrono::milliseconds(m_timeout_ms.load()),
                          [&] { return ended() || m_release != release; });
        } else if (m_delay_us > 0) {
            m_cv.wait_for(lock, std::chrono::microseconds(m_delay_us), ended);
        }
        return !ended();
    }

    void finish(volatile uint32_t* regs, uint32_t status) {
        uint32_t r1 = regs[1];
        r1 &= ~(0x7FFFu << 11);
        r1 &= ~1u;  // the enable bit drops when the core stops
        r1 |= (status & 0x7FFFu) << 11;
        r1 |= 1u << 1;  // interrupt
        regs[1] = r1;
    }

    // One picture on a register image in card memory; the status bits.
    // A JPEG core's run is counted while it lasts; under jpeg_meet it first waits until the
    // other JPEG core runs too (at most the hardware time-out). The meeting is counted when it
    // happens: the other run may be over before this one's thread sees it.
    struct jpeg_busy {
        vdec_model& m;
        bool on;
        jpeg_busy(vdec_model& model, unsigned core) : m(model), on(core >= jpeg_core && core < jpeg_core + jpeg_cores) {
            if (!on) return;
            std::unique_lock<std::mutex> lock(m.m_mtx);
            ++m.m_jpeg_runs[core - jpeg_core];
            ++m.m_jpeg_busy;
            if (m.m_jpeg_busy > m.m_jpeg_peak) m.m_jpeg_peak = m.m_jpeg_busy;
            if (m.m_jpeg_busy >= 2) ++m.m_jpeg_meetings;
            m.m_cv.notify_all();
            if (m.m_jpeg_meet > 0) {
                --m.m_jpeg_meet;
                const uint64_t meetings = m.m_jpeg_meetings;
                m.m_cv.wait_for(lock, std::chrono::milliseconds(m.m_timeout_ms.load()), [&] {
                    return m.m_stop || m.m_jpeg_busy >= 2 || m.m_jpeg_meetings != meetings;
                });
            }
        }
        ~jpeg_busy() {
            if (!on) return;
            std::lock_guard<std::mutex> lock(m.m_mtx);
            --m.m_jpeg_busy;
        }
    };

    uint32_t run_picture(unsigned core, volatile uint32_t* regs, bool low_latency = false) {
        const jpeg_busy busy(*this, core);
        if (core < jpeg_core) video_meet();
        bool timed_out = false;
        if (!run_time(timed_out, core)) {
            finish(regs, ZV_VDEC_STS_ABORT);
            return ZV_VDEC_STS_ABORT;
        }
        if (timed_out) {
            finish(regs, ZV_VDEC_STS_TIMEOUT);
            return ZV_VDEC_STS_TIMEOUT;
        }
        const uint32_t mode = mode_of(regs);
#if QUIL_VDEC_PIXEL
        if (mode == ZV_VDEC_MODE_JPEG && jpeg_core_model::programmed(regs)) return run_jpeg(regs);
#endif
        const uint32_t w = get(regs, VDF_PIC_WIDTH_MB), h = get(regs, VDF_PIC_HEIGHT_MB);
        if (rlc_run(regs)) return run_rlc(core, regs, w, h);
        // The stream window as the codec cores program it: 1361 bytes from the address pair
        // 1234/1232 (the 10-bit layout's 1233/1231 share its words), wrapping at their end; the
        // data begins 1362 + 81 / 8 bytes in and ends 158 bytes after 1362.
        const uint64_t base = get64(regs, VDF_STRM_END_LO, VDF_STRM_END_HI);
        const uint32_t size = get(regs, VDF_STRM_BUF_LEN), skip = get(regs, VDF_STRM_START_BIT) / 8;
        const uint64_t first = static_cast<uint64_t>(get(regs, VDF_STRM_BUF_OFF)) + skip;
        // Low-latency input (a register-mode H.264 run started with length 0 and no stream-end
        // mark): the picture's data is what the writer announces, by writes of the length and
        // at last of the end mark (at most ten hardware time-outs).
        if (low_latency && !wait_stream_end(regs, core)) return ZV_VDEC_STS_ABORT;
        // Low-latency input (HEVC, field 66): the writer side raises the stream length (158) as
        // the data arrives and marks the end (67); the core reads on until the picture ends in
        // what is announced, or the end is marked. The bound only ends a core left waiting.
        if (mode == ZV_VDEC_MODE_HEVC && get(regs, k_fld_ll_on) && size > 0 && in_ddr(base, size)) {
            const uint8_t* win = m_base + base;
            const uint32_t at0 = static_cast<uint32_t>(first < size ? first : 0);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (;;) {
                const uint32_t announced = get(regs, VDF_STRM_LENGTH);
                uint32_t n = announced > skip ? announced - skip : 0;
                if (n > size) n = size;
                if (get(regs, k_fld_strm_end)) break;
                const picture_end e = find_picture_end(
                    mode, n, [&](uint32_t i) -> uint8_t { return win[(static_cast<uint64_t>(at0) + i) % size]; });
                if (e.found) break;
                if ((regs[1] & 1u) == 0) return ZV_VDEC_STS_ABORT;  // disabled meanwhile
                if (m_stop_flag.load() || std::chrono::steady_clock::now() > give_up) {
                    QUIL_EMU_LOG(warn, tag_name, "HEVC run: the low-latency stream never reached the picture's end");
                    finish(regs, ZV_VDEC_STS_TIMEOUT);
                    return ZV_VDEC_STS_TIMEOUT;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        // Under bus_error the run's memory accesses fault: nothing is written. The runs are
        // counted in the order they were started.
        if (core < jpeg_core && take_bus_fault(core)) {
            bus_error();
            finish(regs, ZV_VDEC_STS_BUS_ERR);
            return ZV_VDEC_STS_BUS_ERR;
        }
        const uint32_t length = get(regs, VDF_STRM_LENGTH);
        uint32_t len = length > skip ? length - skip : 0;
        const uint32_t start = first < size ? static_cast<uint32_t>(first) : size;
        const bool ring = static_cast<uint64_t>(start) + len > size;
        // Field 50 set: the decoded picture itself is not written (the units still are).
        const uint64_t luma = get(regs, VDF_OUT_WRITE_DIS) ? 0 : get64(regs, VDF_OUT_LUMA_LO, VDF_OUT_LUMA_HI);
        const uint64_t dmv = get64(regs, VDF_DMV_LO, VDF_DMV_HI);
        const uint64_t luma_bytes = static_cast<uint64_t>(w) * h * 256;
        if (size == 0 || !in_ddr(base, size) || start >= size || (luma && !in_ddr(luma, luma_bytes)) ||
            (dmv && !in_ddr(dmv, 4))) {
            bus_error();
            finish(regs, ZV_VDEC_STS_BUS_ERR);
            return ZV_VDEC_STS_BUS_ERR;
        }
        if (len > size) len = size;
        const uint8_t* window = m_base + base;
        auto at = [&](uint32_t i) -> uint8_t { return window[(static_cast<uint64_t>(start) + i) % size]; };
        // A bare NAL unit (H.264 or HEVC, field 346 clear) is searched as if its start code were
        // there. Data that begins with a start code is read as it stands whatever the field says
        // (register images written with the field left clear over start-coded data).
        const bool coded = len >= 3 && at(0) == 0 && at(1) == 0 && at(2) <= 1;
        const bool bare =
            (mode == ZV_VDEC_MODE_H264 || mode == ZV_VDEC_MODE_HEVC) && !get(regs, k_fld_start_code) && !coded;
        picture_end end;
        if (bare) {
            end = find_picture_end(mode, len + 3,
                                   [&](uint32_t i) -> uint8_t { return i < 2 ? 0 : i == 2 ? 1 : at(i - 3); });
            end.consumed = end.consumed > 3 ? end.consumed - 3 : 0;
        } else if (static_cast<uint64_t>(start) + len <= size) {  // the data does not wrap: read in place
            end = find_picture_end(mode, window + start, len);
        } else {
            end = find_picture_end(mode, len, at);
        }
        // Slices in arbitrary order: reported alone, nothing read or written; the library
        // decodes the picture in run-length mode.
        if (end.aso) return report_aso(regs, base + start);
        // Field 67 (stream end) set: the data given ends where the picture ends, so running out
        // of data completes the picture instead of stopping with the buffer empty.
        if (!end.found && (mode == ZV_VDEC_MODE_H264 || mode == ZV_VDEC_MODE_HEVC) && get(regs, k_fld_strm_end) &&
            end.consumed == len && len > 0)
            end.found = true;
        // H.264 and HEVC pictures are reconstructed where the pixel engine is built; other
        // data marks the decoded rows.
        int pixel_status = -1;
        bool undecoded = false;  // a whole picture the pixel engine could not decode
        const bool pixels = m_pixels.load();
        if (m_output && pixels && (mode == ZV_VDEC_MODE_H264 || mode == ZV_VDEC_MODE_HEVC)) {
            wait_turn(core);
            picture_output::run_info info;
            info.mode = mode;
            info.base = base;
            info.size = size;
            info.start = start;
            info.consumed = end.consumed;
            info.ring = ring;
            info.end_found = end.found;
            info.start_code = !bare;
            compression fbc[3];
            if (core < jpeg_core) {
                std::lock_guard<std::mutex> lock(m_mtx);
                for (unsigned u = 0; u < 3; ++u) fbc[u] = m_fbc[core][u];
            }
            pixel_status = m_output->run(regs, m_base, info, fbc);
            // a slice out of order among the runs of one picture: as within one run
            if (info.aso) return report_aso(regs, base + start);
            // an H.264 field whose slices reached its last macroblock ends with them, as on the
            // hardware, when its input is not marked as ending it
            if (info.counted_end) end.found = true;
            undecoded = pixel_status < 0 && end.found;
        }
        uint32_t rows = h;
        const run_faults faults = take_faults();
        const int32_t limit = faults.limit;
        const uint32_t forced = faults.forced;
        const bool corrupt = faults.corrupt;
        if (limit >= 0 && static_cast<uint32_t>(limit) < h) rows = static_cast<uint32_t>(limit);
        if (pixel_status < 0 && !undecoded && luma && w > 0)  // each mark lies inside the checked luma plane (w x 256 bytes a row)
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(m_base + luma + static_cast<uint64_t>(r) * 16 * w * 16, k_row_mark, sizeof(k_row_mark));
        if (dmv) std::memcpy(m_base + dmv, &rows, sizeof(rows));
        const bool hevc_short = mode == ZV_VDEC_MODE_HEVC && hevc_rows_mark(regs, limit);
        // stop_early: the picture is decoded whole, its reported end falls short of it
        const uint32_t short_by = end.found ? std::min(faults.stop_early, end.consumed) : 0;
        const uint64_t reached = static_cast<uint64_t>(start) + end.consumed - short_by;
        const uint32_t end_pos = ring ? static_cast<uint32_t>(reached % size) : static_cast<uint32_t>(reached);
        // The stream position reached, as the bus address the stream start field held.
        const uint64_t end_addr = base + end_pos;
        set(regs, VDF_STRM_END_LO, static_cast<uint32_t>(end_addr));
        set(regs, VDF_STRM_END_HI, static_cast<uint32_t>(end_addr >> 32));
        set(regs, VDF_B_SLICE, end.b_slice ? 1 : 0);
        set(regs, VDF_DEC_ROWS, rows);
        set(regs, VDF_LAST_MB_ROW, rows);
        const uint64_t cycles = 64ull * rows * w + end.consumed;
        set(regs, VDF_CYCLE_COUNT, static_cast<uint32_t>(cycles));
        set(regs, VDF_CYCLES_HI, static_cast<uint32_t>(cycles >> 32));
        uint32_t status = end.found ? ZV_VDEC_STS_RDY : ZV_VDEC_STS_BUF_EMPTY;
        if (rows < h || hevc_short || undecoded) status = ZV_VDEC_STS_ERROR;
        if (pixel_status > 0)
            status = (pixel_status & ZV_VDEC_STS_BUS_ERR) ? ZV_VDEC_STS_BUS_ERR : status | static_cast<uint32_t>(pixel_status);
        if (pixel_status > 0 && (pixel_status & ZV_VDEC_STS_BUS_ERR)) bus_error();
        if (corrupt) status = ZV_VDEC_STS_ERROR;  // the picture ends with a stream error
        if (forced) status = forced;
        finish(regs, status);
        return status;
    }

    // The fault switches of a run's end: the rows it stops after (-1: all), the status it is
    // forced to (0: none), and whether the corrupt switch takes this picture.
    struct run_faults {
        int32_t limit = -1;
        uint32_t forced = 0;
        bool corrupt = false;
        uint32_t stop_early = 0;
    };
    run_faults take_faults() {
        std::lock_guard<std::mutex> lock(m_mtx);
        run_faults f;
        f.limit = m_rows;
        f.forced = m_status;
        f.stop_early = m_stop_early;
        m_stop_early = 0;
        if (m_corrupt > 0) {
            --m_corrupt;
            f.corrupt = true;
        }
        return f;
    }

    // A run in run-length mode: no stream is read and the pixel engine's streams stay as they
    // are. Its four buffers (control words, residual data at the stream address, motion vectors,
    // intra modes) must lie in card DDR; the picture is reconstructed from them (references read
    // from the reference addresses) and goes to the output address and through every enabled
    // unit as a decoded one would; words the core cannot decode end the run with a stream error,
    // nothing written. The rows are marked where the engine is not built. The stream position is
    // left.
    uint32_t run_rlc(unsigned core, volatile uint32_t* regs, uint32_t w, uint32_t h) {
        if (core < jpeg_core && take_bus_fault(core)) {
            bus_error();
            finish(regs, ZV_VDEC_STS_BUS_ERR);
            return ZV_VDEC_STS_BUS_ERR;
        }
        const uint64_t mbs = static_cast<uint64_t>(w) * h;
        const struct {
            uint64_t addr, bytes;
        } bufs[] = {{get64(regs, VDF_RLC_CTRL_LO, k_fld_rlc_ctrl_hi), mbs * k_rlc_ctrl_bytes},
                    {get64(regs, VDF_STRM_END_LO, VDF_STRM_END_HI), mbs * k_rlc_residual_bytes},
                    {get64(regs, VDF_RLC_MV_LO, VDF_RLC_MV_HI), mbs * k_rlc_mv_bytes},
                    {get64(regs, VDF_RLC_INTRA_LO, VDF_RLC_INTRA_HI), mbs * k_rlc_intra_bytes}};
        bool bad = false;
        for (const auto& b : bufs) bad = bad || !in_ddr(b.addr, b.bytes);
        const uint64_t luma = get(regs, VDF_OUT_WRITE_DIS) ? 0 : get64(regs, VDF_OUT_LUMA_LO, VDF_OUT_LUMA_HI);
        const uint64_t dmv = get64(regs, VDF_DMV_LO, VDF_DMV_HI);
        if (bad || (luma && !in_ddr(luma, mbs * 256)) || (dmv && !in_ddr(dmv, 4))) {
            QUIL_EMU_LOG(warn, tag_name, "run-length run: a buffer lies outside card DDR");
            bus_error();
            finish(regs, ZV_VDEC_STS_BUS_ERR);
            return ZV_VDEC_STS_BUS_ERR;
        }
        int pixel_status = -1;
#if QUIL_VDEC_PIXEL
        if (m_output) {
            rlc::inputs in;
            in.width_mbs = w;
            in.height_mbs = h;
            in.ctrl = reinterpret_cast<const uint32_t*>(m_base + bufs[0].addr);
            in.residual = reinterpret_cast<const uint32_t*>(m_base + bufs[1].addr);
            in.mv = reinterpret_cast<const uint32_t*>(m_base + bufs[2].addr);
            in.intra = reinterpret_cast<const uint32_t*>(m_base + bufs[3].addr);
            in.chroma_qp_offset[0] = signed_field(regs, k_fld_chroma_qp[0]);
            in.chroma_qp_offset[1] = signed_field(regs, k_fld_chroma_qp[1]);
            const uint64_t picture_bytes = mbs * 384;  // 8-bit 4:2:0 raster
            for (unsigned i = 0; i < 16; ++i) {
                const uint64_t ref = get(regs, k_fld_ref_lo[i]) & ~3ull;  // low bits: flags
                in.ref[i] = ref && in_ddr(ref, picture_bytes) ? m_base + ref : nullptr;
            }
            pixel::picture pic;
            if (!rlc::reconstruct(in, pic)) {
                QUIL_EMU_LOG(warn, tag_name, "run-length run: macroblock words the core does not decode");
                finish(regs, ZV_VDEC_STS_ERROR);
                return ZV_VDEC_STS_ERROR;
            }
            compression fbc[3];
            if (core < jpeg_core) {
                std::lock_guard<std::mutex> lock(m_mtx);
                for (unsigned u = 0; u < 3; ++u) fbc[u] = m_fbc[core][u];
            }
            pixel_status = m_output->write_decoded(regs, m_base, pic, fbc);
        }
#endif
        const run_faults f = take_faults();
        uint32_t rows = h;
        if (f.limit >= 0 && static_cast<uint32_t>(f.limit) < h) rows = static_cast<uint32_t>(f.limit);
        if (pixel_status < 0 && luma && w > 0)
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(m_base + luma + static_cast<uint64_t>(r) * 16 * w * 16, k_row_mark, sizeof(k_row_mark));
        if (dmv) std::memcpy(m_base + dmv, &rows, sizeof(rows));
        set(regs, VDF_B_SLICE, 0);
        set(regs, VDF_DEC_ROWS, rows);
        set(regs, VDF_LAST_MB_ROW, rows);
        const uint64_t cycles = 64ull * rows * w;
        set(regs, VDF_CYCLE_COUNT, static_cast<uint32_t>(cycles));
        set(regs, VDF_CYCLES_HI, static_cast<uint32_t>(cycles >> 32));
        uint32_t status = rows < h ? ZV_VDEC_STS_ERROR : ZV_VDEC_STS_RDY;
        if (pixel_status > 0) {
            if (pixel_status & ZV_VDEC_STS_BUS_ERR) {
                bus_error();
                status = ZV_VDEC_STS_BUS_ERR;
            } else {
                status |= static_cast<uint32_t>(pixel_status);
            }
        }
        if (f.corrupt) status = ZV_VDEC_STS_ERROR;
        if (f.forced) status = f.forced;
        finish(regs, status);
        return status;
    }

    // A picture whose slices come in arbitrary order: the status alone, the stream position at
    // the run's start, nothing decoded. The status switch still applies.
    uint32_t report_aso(volatile uint32_t* regs, uint64_t start_addr) {
        set(regs, VDF_STRM_END_LO, static_cast<uint32_t>(start_addr));
        set(regs, VDF_STRM_END_HI, static_cast<uint32_t>(start_addr >> 32));
        set(regs, VDF_B_SLICE, 0);
        set(regs, VDF_DEC_ROWS, 0);
        set(regs, VDF_LAST_MB_ROW, 0);
        set(regs, VDF_CYCLE_COUNT, 0);
        set(regs, VDF_CYCLES_HI, 0);
        uint32_t status = ZV_VDEC_STS_ASO;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (m_status) status = m_status;
        }
        finish(regs, status);
        return status;
    }

    // An HEVC picture's decoded-rows mark: the luma rows decoded (all, or `limit` macroblock rows
    // under the rows switch), a 16-bit little-endian word at the start of the 32 bytes before the
    // picture's status area (the address pair 1195/1193), written when the picture itself is
    // (field 50 clear). True when the picture was cut short.
    bool hevc_rows_mark(volatile uint32_t* regs, int32_t limit) {
        const uint32_t height = get(regs, k_fld_hevc_height_cb) << get(regs, k_fld_hevc_log2_min_cb);
        uint32_t rows = height;
        if (limit >= 0 && static_cast<uint64_t>(limit) * 16 < height) rows = static_cast<uint32_t>(limit) * 16;
        const uint64_t area = get64(regs, VDF_HEVC_DMV_LO, VDF_HEVC_DMV_HI);
        if (!get(regs, VDF_OUT_WRITE_DIS) && area >= 32 && in_ddr(area - 32, 32)) {
            const uint8_t mark[2] = {static_cast<uint8_t>(rows), static_cast<uint8_t>(rows >> 8)};
            std::memcpy(m_base + area - 32, mark, sizeof(mark));
        }
        return rows < height;
    }

    // Waits until the stream-end mark is written, ten hardware time-outs pass, the model stops or
    // the register-mode run under way on `core` is stopped; false when it stops or is stopped.
    bool wait_stream_end(volatile uint32_t* regs, unsigned core) {
        // the writer is a program thread: it gets longer than a run's time-out
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * m_timeout_ms.load());
        const uint64_t tag = core < max_cores ? m_run_tag[core].load() : 0;
        std::unique_lock<std::mutex> lock(m_mtx);
        const auto ended = [&] { return m_stop || (tag != 0 && m_stopped[core] == tag); };
        ++m_low_latency_runs;
        while (!ended() && !get(regs, k_fld_strm_end) && std::chrono::steady_clock::now() < until)
            m_cv.wait_for(lock, std::chrono::microseconds(100), ended);
        if (!ended() && !get(regs, k_fld_strm_end)) ++m_low_latency_unended;  // the writer never ended it
        return !ended();
    }

    void bus_error() {
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_bus_errors;
    }
    // Whether this video run is one the bus_error switch faults: while it is on, after every run
    // started before it, of any stream.
    bool take_bus_fault(unsigned core) {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (m_bus_fault == 0) return false;
        wait_turn(lock, core, true);
        if (m_bus_fault == 0) return false;
        --m_bus_fault;
        return true;
    }

#if QUIL_VDEC_PIXEL
    // A run the JPEG core programmed (its own fields); the switches apply as to other runs.
    uint32_t run_jpeg(volatile uint32_t* regs) {
        uint32_t status = m_jpeg.run(regs, m_base, m_output.get());
        if (status & ZV_VDEC_STS_BUS_ERR) bus_error();
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            if (m_corrupt > 0) {
                --m_corrupt;
                status = ZV_VDEC_STS_ERROR;
            }
            if (m_status) status = m_status;
        }
        finish(regs, status);
        return status;
    }
    jpeg_core_model m_jpeg;
#endif

    // A buffer's register writes that reach the compression block: five words per unit.
    void take_compression(unsigned core, uint32_t reg, const uint32_t* words, uint32_t n) {
        const uint32_t first = fbc_block_addr / 4u;
        if (core >= jpeg_core) return;
        std::lock_guard<std::mutex> lock(m_mtx);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t r = reg + k;
            if (r < first || r - first >= fbc_block_words) continue;
            const uint32_t w = r - first, unit = w / 5;
            compression& c = m_fbc[core][unit];
            switch (w % 5) {
            case 0: c.luma = (c.luma & 0xFFFFFFFFull) | (static_cast<uint64_t>(words[k]) << 32); break;
            case 1: c.luma = (c.luma & ~0xFFFFFFFFull) | words[k]; break;
            case 2: c.chroma = (c.chroma & 0xFFFFFFFFull) | (static_cast<uint64_t>(words[k]) << 32); break;
            case 3: c.chroma = (c.chroma & ~0xFFFFFFFFull) | words[k]; break;
            default: c.level = words[k]; break;
            }
        }
    }

    // Executes a linked buffer. The decoder's registers are its window; writes elsewhere (the
    // frame-buffer-compression block) are taken and dropped.
    uint32_t run_commands(unsigned core, const job& j) {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            ++m_buffers;
        }
        volatile uint32_t* regs = window(core);
        const uint32_t main = j.main_addr / 4u;
        std::ostringstream log;
        uint32_t status = 0;
        if (!in_ddr(j.phys, j.bytes) || j.bytes % 4) {
            bus_error();
            return ZV_VDEC_STS_BUS_ERR;
        }
        const uint32_t* cmd = reinterpret_cast<const uint32_t*>(m_base + j.phys);
        const uint32_t n_words = j.bytes / 4;
        uint32_t i = 0;
        bool done = false;
        while (i < n_words && !done) {
            const uint32_t w = cmd[i];
            const uint32_t op = w & VCMD_OP_MASK;
            const uint32_t n = (w >> 16) & 0x3FF;
            const uint32_t reg = (w & 0xFFFF) >> 2;
            if (op == VCMD_OP_WREG) {
                if (i + 1 + n > n_words) break;
                log << "wreg " << reg << " " << n << "\n";
                bool start_run = false, low_latency = false;
                for (uint32_t k = 0; k < n; ++k) {
                    const uint32_t r = reg + k;
                    if (r < main || r - main >= 768) continue;
                    const uint32_t dr = r - main;
                    if (dr == 0 || dr == 50 || dr == 56 || dr == 57 || dr == 99 || dr == 100) continue;
                    regs[dr] = cmd[i + 1 + k];
                    if (dr == 1 && (cmd[i + 1 + k] & 1u)) start_run = true;
                }
                take_compression(core, reg, &cmd[i + 1], n);
                i += 1 + n + (n % 2 == 0 ? 1 : 0);
                if (start_run) {
                    // low-latency input (H.264) is told by the buffer's own image, as by the
                    // window at a register-mode start; the changes made to the buffer on the way
                    // then win over its own writes, and once the picture runs they go to the
                    // registers straight
                    low_latency = low_latency_image(regs);
                    std::lock_guard<std::mutex> lock(m_mtx);
                    auto it = m_patches.find(j.tag);
                    if (it != m_patches.end())
                        for (const auto& p : it->second)
                            regs[p.first] = (regs[p.first] & ~p.second.mask) | p.second.value;
                    m_patches.erase(j.tag);
                    m_live[core] = j.tag;
                }
                if (start_run) status = run_picture(core, regs, low_latency);
            } else if (op == VCMD_OP_STALL) {
                log << "stall " << (w & 0xFFFF) << "\n";
                i += 2;
            } else if (op == VCMD_OP_RREG) {
                if (i + 4 > n_words) break;
                const uint64_t addr = static_cast<uint64_t>(cmd[i + 1]) | (static_cast<uint64_t>(cmd[i + 2]) << 32);
                const uint64_t phys = addr + j.bus_base;
                log << "rreg " << reg << " " << n << " " << addr << "\n";
                if (!in_ddr(phys, 4ull * n)) {
                    bus_error();
                    status |= ZV_VDEC_STS_BUS_ERR;
                } else {
                    uint32_t* dst = reinterpret_cast<uint32_t*>(m_base + phys);
                    for (uint32_t k = 0; k < n; ++k) {
                        const uint32_t r = reg + k;
                        dst[k] = (r >= main && r - main < 768) ? regs[r - main] : 0;
                    }
                }
                i += 4;
            } else if (op == VCMD_OP_CLRINT) {
                if (i + 2 > n_words) break;
                const uint32_t mask = cmd[i + 1];
                log << "clrint " << ((w >> 25) & 3) << " " << reg << " " << mask << "\n";
                if (reg >= main && reg - main < 768) regs[reg - main] &= ~mask;
                i += 2;
            } else if (op == VCMD_OP_JMP) {
                if (i + 4 > n_words) break;
                log << "jmp " << (cmd[i + 3] & 0xFFFF) << "\n";
                done = true;
            } else if (op == VCMD_OP_END) {
                log << "end\n";
                done = true;
            } else if (op == VCMD_OP_NOP) {
                log << "nop\n";
                i += 2;
            } else {
                log << "bad " << w << "\n";
                status |= ZV_VDEC_STS_ERROR;
                done = true;
            }
        }
        if (!done) {
            log << "truncated\n";
            status |= ZV_VDEC_STS_ERROR;
        }
        std::lock_guard<std::mutex> lock(m_mtx);
        m_traces[j.tag] = log.str();
        return status;
    }

    struct patch {
        uint32_t mask = 0, value = 0;
    };
    std::map<uint64_t, std::map<uint32_t, patch>> m_patches;  // per buffer tag, by register word (m_mtx)
    uint64_t m_cur_tag[max_cores] = {};                        // the buffer a core executes (m_mtx)
    uint64_t m_live[max_cores] = {};                           // ... once its picture runs
    uint64_t m_stopped[max_cores] = {};                        // the register-mode run last stopped (m_mtx)
    std::timed_mutex m_run_mtx[max_cores];                     // held by a register-mode run
    std::atomic<uint64_t> m_run_tag[max_cores] = {};           // the register-mode run under way

    std::shared_ptr<emu::memory_file> m_mem;
    uint64_t m_watch = 0;  // the watch of m_mem's releases
    done_fn m_done;
    uint8_t* m_base = nullptr;
    std::atomic<uint32_t> m_timeout_ms{1000};
    std::atomic<bool> m_stop_flag{false};  // m_stop, for the low-latency wait outside the lock
    std::vector<std::thread> m_threads;

    mutable std::mutex m_mtx;  // guards everything below
    std::condition_variable m_cv;
    bool m_stop = false;
    std::deque<job> m_queue[max_cores];
    // a core's thread waits for its queue here (m_mtx), so a job wakes no other core's thread
    std::condition_variable m_queue_cv[max_cores];
    uint64_t m_ticket[max_cores] = {};  // the job each core runs
    uint64_t m_stream[max_cores] = {};  // ... and its stream
    uint64_t m_last_ticket = 0;
    std::map<uint64_t, uint64_t> m_open;  // video jobs started and not ended: ticket, stream
    std::map<uint64_t, std::string> m_traces;
    uint64_t m_release = 0;
    uint32_t m_delay_us = 200;
    uint32_t m_never_complete = 0;
    uint32_t m_status = 0;
    int32_t m_rows = -1;
    uint32_t m_corrupt = 0;
    std::atomic<bool> m_pixels{true};  // H.264 and HEVC runs decode through the pixel engine (else rows are marked)
    uint32_t m_stop_early = 0;  // bytes the next video run's reported end falls short of the picture's
    uint32_t m_bus_fault = 0;  // video runs still to end with a bus error
    uint32_t m_jpeg_meet = 0;                       // JPEG runs left that wait for the other JPEG core
    uint32_t m_jpeg_busy = 0, m_jpeg_peak = 0;      // JPEG cores running now, and the most at once
    uint64_t m_jpeg_meetings = 0;                   // JPEG runs that began while the other core ran
    uint64_t m_jpeg_runs[jpeg_cores] = {};
    uint32_t m_video_meet = 0;                 // video runs left that first wait for a second video job
    uint32_t m_video_busy = 0, m_video_peak = 0;  // video jobs started and not ended, and the most at once
    uint32_t m_video_hold = 0;                 // video jobs still to start whose end report is held
    std::vector<held_end> m_held;              // ends held back, until video_hold is given again
    std::unique_ptr<picture_output> m_output;
    compression m_fbc[jpeg_core][3];  // per video core and unit
    uint64_t m_runs = 0, m_timeouts = 0, m_bus_errors = 0, m_buffers = 0, m_low_latency_runs = 0;
    uint64_t m_low_latency_unended = 0;  // H.264 low-latency runs whose end was never marked
};

}  // namespace

std::unique_ptr<model> model::create(std::shared_ptr<emu::memory_file> mem, done_fn done, int* error) {
    if (!mem || !done) {
        if (error) *error = -EINVAL;
        return nullptr;
    }
    auto m = std::make_unique<vdec_model>(std::move(mem), std::move(done));
    int rc = m->start_threads();
    if (rc < 0) {
        if (error) *error = rc;
        return nullptr;
    }
    QUIL_EMU_LOG(debug, tag_name, "decoder model up: {} cores", max_cores);
    return m;
}

}  // namespace quil::hw::vdec
