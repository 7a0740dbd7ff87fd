#pragma once

#include <memory>
#include <string>

#include "quil_dev_server.hpp"
#include "quil_emu/memory_file.hpp"

// The decoder kernel driver of an emulated card: "/dev/zv_vdec" (H.264 and HEVC clients) and
// "/dev/zv_jdec" (JPEG client) on the decoder hardware model of `vdec_hw`, a file per open.
//
// It serves the identification, register-mode (reserve, push, pull, single registers, core
// wait) and command-buffer requests (pools, reserve, link and run, wait for an id or any, abort
// a wait, release, multi-core start and end); any other request is refused with ENOTTY and a
// warning. Cores and command buffers belong to the process that took them: a reservation blocks
// until one is free, waits end on completion, on an abort (ECANCELED), on the release of the
// awaited buffer (EPIPE), when the waiting process has died, and at driver stop (ESHUTDOWN); the
// holdings of a released file are reclaimed. Completions reach the owning process on either node.
// The wait for one command buffer is served in the waiter's seam on the nodes' wait page while
// the buffer runs or is done for its holder (dev::wait_page: one word per buffer id).
//
// Register windows lie in card memory at 0x19000000 (video cores 0 and 1, then JPEG cores 0 and 1,
// 0x1000 apart), with register 0 0x90011020 and the configuration words 50, 56, 57, 99, 100; the
// command pool at 0x90000000 (256 x 8 KiB) and the status pool at 0x90200000 (256 x 4 KiB), whose
// configuration status buffer (id 1) holds a copy of the registers (register 0 at byte 0x400,
// the build id 309 words on).
//
// Also the status interface (vdec_status.hpp, "/proc/zv_proc/vdec"), the group ids
// (vdec_groups.hpp) and the DWL end-of-use request.
//
// Switches and settings, through node_control(card, "/dev/zv_vdec", key, value):
//   mode=cmdbuf|register   driver mode (default cmdbuf); cores=1|2 (2); jpeg_cores=1|2 (2);
//   build_id=<id>          (0x1FBE);
//   timeout_ms=<ms>        hardware time-out (1000); refused while anything is held
//   proc_timeout_ms=<ms>   how long a status read waits for each process (2000)
//   config.<reg>=<value>   a configuration word (50, 56, 57, 99, 100) of every core
//   fail=<request>         the next request with that code fails with EIO
//   link=none|take|full|zero|fail  what the link-dispatch request answers (vdec_link.hpp; none)
//   reset                  switches off, settings back to their defaults
//   other keys             the hardware model's (delay_us, never_complete, status, rows, bus_error)
// The empty key answers "mode= cores= runs= timeouts= aborts= holdings= waiters= files=" and the
// model's figures; "trace" with a buffer id the model's record of what that buffer executed.
namespace quil::emu::vdec {

class driver;

// Installs both nodes on `srv`; null and -errno on failure.
std::shared_ptr<driver> install(dev::server& srv, std::shared_ptr<memory_file> card_mem, int* error = nullptr);
// Ends every wait and stops the model (the card goes away).
void stop(driver& d);

}  // namespace quil::emu::vdec
