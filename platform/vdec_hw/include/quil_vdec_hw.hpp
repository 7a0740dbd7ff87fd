#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "quil_emu/memory_file.hpp"

// The video decoder hardware model of the emulated card: decoder cores (two video, two JPEG) with
// register windows in card memory and a command unit per core, a thread per core.
//
// A run starts at a register push whose image has the enable bit (register 1 bit 0), or when the
// command unit, executing a linked buffer (register writes, stall, reads to memory, interrupt
// clear, jump), writes register 1 with that bit. The core reads its image through the register
// map the decoder library's field table is generated from. The stream window is what the codec
// cores program: 1361 bytes from the address pair 1234/1232 (the 10-bit layout's 1233/1231 share
// its words), wrapping at their end, the data running from byte 1362 + 81 / 8 to byte 1362 + 158.
// An HEVC run with low-latency input (field 66) reads on as the writer side raises 158 and
// ends where the picture ends in the announced data or at the end mark (67); a core disabled
// meanwhile stops. The core finds the picture's end there (the next picture's first slice, a non-VCL NAL unit or
// a broken NAL header for H.264 and HEVC, the end-of-image marker for JPEG), writes the position
// reached back into 1234/1232 as a bus address, the B-slice flag, the decoded rows, the cycle
// count and the status (ready, or buffer empty when the data ends first) and the decoded-rows
// word at the motion-vector address, then completes. An H.264 or HEVC run whose field 346 (start
// code present) is clear over data that does not begin with a start code holds one bare NAL unit,
// read as if its start code were there; the parameter sets sent as bare units of their own before
// a picture are told apart in the stream buffer by their syntax. An HEVC run writes the luma rows it decoded
// (a 16-bit little-endian word) at the start of the 32 bytes before the picture's status area
// (address pair 1195/1193) when it writes the picture (field 50 clear); one cut short by the rows
// switch ends with the error status. H.264 and HEVC pictures are reconstructed by
// the pixel engine where it is built (one decoder context per stream: a run continues the stream
// whose last run ended where it starts, else the one whose window ended where its window ends;
// the parameter sets after the previous picture's slices, or for a new stream those in the
// 16 KiB before the picture, go first; a picture split over runs completes with its last run):
// the picture goes as a raster (semi-planar at the stream's depth, 10-bit samples packed, rows of
// the macroblock width: the room the codec cores reserve) to the output address and through
// every enabled post-processor unit as its registers program it (quil_vdec_pixel.hpp: a layout
// the unit cannot write, or a 4:2:0 layout for a 4:2:2 picture, ends the run with the error
// status; so does a whole picture the pixel engine cannot decode, nothing of it written). Decoding mode 15 (the H.264 core's 10-bit layout) decodes H.264 as mode 0. A field picture (field 39) is one field of a frame of the programmed
// size: it fills every other row of the raster and of each unit (a unit's crop and output rows
// halved), the bottom field (field 45, the top-field flag, clear) a row down: the core programs
// the raster's output address so, the model moves each unit's planes (planar RGB units come with
// it). Other data overwrites the first bytes of every decoded macroblock row of
// the output picture (so picture tags there are gone). An address outside card DDR gives a bus
// error and nothing is written.
// An H.264 picture whose slices come in arbitrary order (a slice's first_mb_in_slice below the
// one of the slice before it, in the run or, past the first macroblock, in an earlier run of the
// picture) ends with the ASO status alone: nothing written, nothing consumed. An H.264 picture
// split over runs (NAL input) also ends, its end not found in the data, when its slices reached
// its last macroblock (a frame: when they decoded every macroblock row, in whatever order they
// came).
// An H.264 run with field 34 set to 1 is in run-length mode: the library parsed the slice data
// and gives per-macroblock buffers of a w x h macroblock picture in place of a stream (control
// words at 1242/1238, w*h*8 bytes; residual data at 1234/1232, w*h*880; motion vectors at
// 1249/1245, w*h*64; intra modes at 1257/1255, w*h*8), all in card DDR (else a bus error). No
// stream is read and nothing is reconstructed: a flat picture (every sample 128) is written as a
// decoded one would be, the stream position stays, and the run ends ready.
//
// Switches, through control(key, value) (answer "ok" or "error: ..."):
//   delay_us=<us>          run time of a picture (default 200)
//   never_complete=<n>     the next n runs end only by the hardware time-out (status 0x80)
//   status=<bits>          runs report these status bits (0: computed)
//   rows=<n>               runs stop after n macroblock rows (-1: all)
//   corrupt=<n>            the next n pictures end with the stream-error status (0x8)
//   pixels=0|1             H.264 and HEVC runs decode through the pixel engine (1, the
//                          default) or, for tests of the stream and status registers alone,
//                          only mark the decoded rows as where the engine is not built (0)
//   stop_early=<n>         the next H.264 or HEVC run that finds its picture's end decodes the
//                          picture whole but reports a stream position n bytes short of that
//                          end, as a core whose slice decoding ended early
//   bus_error=<n>          the next n video runs end with the bus-error status, nothing written
//   jpeg_meet=<n>          the next n runs of a JPEG core first wait until the other JPEG core
//                          runs too (at most the hardware time-out)
//   video_meet=<n>         the next n runs of a video core first wait until a second video job
//                          is started (at most the hardware time-out)
//   video_hold=<n>         the next n video jobs started keep their end from being told: each
//                          is decoded (the jobs after it go on) and completes only when
//                          video_hold is given again or at a reset; the ends held till then are
//                          told now, in the order the jobs ended
//   reset                  every switch off (pixels back to 1), the compression settings and the JPEG figures
//                          cleared, the pixel engine's stream contexts dropped; runs held by
//                          never_complete end now (time-out), held ends are told
// control("", "") answers "runs=N timeouts=N bus_errors=N buffers=N jpeg_runs=N,N jpeg_peak=N
// low_latency_runs=N video_peak=N video_held=N" (runs of each JPEG core, the most JPEG cores
// running at once since the last reset, H.264 runs that took their stream from the writer's
// length writes, the most video jobs started and not ended at once since the last reset, the
// ends video_hold holds now).
// Video jobs of one stream reach the pixel engine in the order they were started: a picture
// started on the second core while the first core decodes the picture of its stream before it
// waits for that one to end; pictures of other streams run on the two cores side by side (a job
// of an unknown stream waits for every job before it). While bus_error is on, a video run takes
// the fault only after every run started before it.
// A low-latency H.264 run starts with the stream length 0 and no stream-end mark (field 67): the
// core then waits until the mark is written (at most ten hardware time-outs) and takes the length
// written last.
namespace quil::hw::vdec {

constexpr uint64_t ddr_base = 0x40000000ull;
constexpr uint64_t ddr_end = 0x100000000ull;
constexpr uint64_t reg_base = 0x19000000ull;  // core c's window: reg_base + c * reg_stride
constexpr uint64_t reg_stride = 0x1000;
constexpr unsigned max_cores = 4;             // two video cores, then the two JPEG cores
constexpr unsigned jpeg_core = 2;             // the first JPEG core
constexpr unsigned jpeg_cores = 2;
constexpr uint32_t window_bytes = 768 * 4;
constexpr uint32_t asic_id = 0x90011020u;

inline uint64_t window_of(unsigned core) { return reg_base + core * reg_stride; }
// The frame-buffer-compression block in a command unit's space: 15 words, five per
// post-processor unit (luma high, low, chroma high, low, level).
constexpr uint16_t fbc_block_addr = 0x400;
constexpr unsigned fbc_block_words = 15;

// The compression settings of one post-processor unit of a video core: where its compressed
// luma and chroma go. A compressed unit writes there (its registers' addresses when luma is 0).
struct compression {
    uint64_t luma = 0, chroma = 0;
    uint32_t level = 0;
};

class model {
public:
    // `done(core, tag, status)` runs on the core's thread when a run or buffer ends.
    using done_fn = std::function<void(unsigned core, uint64_t tag, uint32_t status)>;
    static std::unique_ptr<model> create(std::shared_ptr<emu::memory_file> mem, done_fn done, int* error = nullptr);
    virtual ~model() = default;

    // Register mode: runs the picture of the core's window. `stream`: the stream the picture
    // belongs to (a key of the driver's: pictures of one group of one open file; 0: unknown,
    // ordered after every video job started before it).
    virtual void start(unsigned core, uint64_t tag, uint64_t stream) = 0;
    // Register mode: the core's run `tag` is stopped (its enable bit cleared while it runs). A run
    // not yet under way ends aborted, nothing read or written; returns once the run writes no more
    // card memory (at most one run's decoding, bounded), so that the caller may give its buffers
    // back. Its end is still told through `done`.
    virtual void stop(unsigned core, uint64_t tag) = 0;
    // Command-buffer mode: executes `bytes` of command words at physical `phys`; the decoder's
    // register 0 is at byte `main_addr` of the command unit's space; bus addresses in commands
    // are relative to `bus_base`. `stream` as for start().
    virtual void run_buffer(unsigned core, uint64_t tag, uint64_t phys, uint32_t bytes, uint16_t main_addr,
                            uint64_t bus_base, uint64_t stream) = 0;
    // Command-buffer mode: the bits `mask` of decoder register word `word` become `value` for
    // the buffer `tag` started on `core`: in the core's registers once the buffer has written
    // its image there, over the buffer's own writes before.
    virtual void patch_buffer(unsigned core, uint64_t tag, uint32_t word, uint32_t mask, uint32_t value) = 0;
    // The compression settings of `unit` of video core `core` (the driver's record in register
    // mode); in command-buffer mode a buffer's writes to the compression block set them.
    virtual void set_compression(unsigned core, unsigned unit, const compression& c) = 0;
    // The hardware time-out of a run.
    virtual void set_timeout_ms(uint32_t ms) = 0;
    // What the command unit executed for `tag`'s last buffer: one line per command.
    virtual std::string trace(uint64_t tag) const = 0;
    // Drops what is kept for `tag` (its trace): the driver's next buffer on the same id replaces it.
    virtual void forget(uint64_t tag) = 0;
    virtual std::string control(const std::string& key, const std::string& value) = 0;
};

// The end of a picture in a stream window, as the decoder finds it.
struct picture_end {
    uint32_t consumed = 0;  // bytes from the start of the picture to its end
    bool found = false;     // false: the data ended first
    bool b_slice = false;
    bool aso = false;       // H.264: a slice starts before the slice ahead of it (arbitrary slice
                            // order); nothing is consumed
};
// `at(i)` reads byte i of the picture's data (i < len); mode 0 H.264, 12 HEVC, 3 JPEG.
picture_end find_picture_end(uint32_t mode, uint32_t len, const std::function<uint8_t(uint32_t)>& at);
// The same over `len` bytes at `data`.
picture_end find_picture_end(uint32_t mode, const uint8_t* data, uint32_t len);

}  // namespace quil::hw::vdec
