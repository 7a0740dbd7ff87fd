// quil_card_kernel: the kernel of one emulated card. It plays the card's drivers: the
// memory-buffer driver ("/dev/zv_mmb_dev"), the PCIe DMA engine and the card's kernel modules
// (linked in, loaded in dependency order with the parameters of "<run>/modules.conf" and
// "<run>/card<N>/modules.conf"), served to the card's processes through the device-node seam.
//
// It also serves the card PCIe driver "/dev/quil_device" over the command channel to the bus, and
// starts and stops the card's own processes (the daemon, in the card's namespaces).
//
//   quil_card_kernel --dir RUN --card N [--ready-fd FD] [--link-fd FD]
// Runs until SIGTERM or SIGINT (or the death of its parent, the bus).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "card_procs.hpp"
#include "quil_card_pcie_driver.hpp"
#include "quil_cardfs.hpp"
#include "quil_cardsvc.hpp"
#include "quil_dev_server.hpp"
#include "quil_hw.hpp"
#include "quil_kernel.hpp"
#include "quil_media_hw.hpp"
#include "quil_venc_hw.hpp"
#include "quil_emu/card_config.hpp"
#include "quil_emu/card_ns.hpp"
#include "quil_emu/run_records.hpp"
#include "quil_emu/env.hpp"
#include "quil_emu/layout.hpp"
#include "quil_emu/log.hpp"
#include "quil_emu/memory_file.hpp"
#include "quil_emu/wire.hpp"
#include "quil_mmb_driver.hpp"
#include "quil_npu_hw.hpp"
#include "quil_ive_hw.hpp"
#include "quil_tdp_hw.hpp"
#include "quil_vgp_hw.hpp"
#include "quil_gdc_hw.hpp"
#include "quil_ivps_hw.hpp"
#include "quil_p2p_driver.hpp"
#include "quil_pcie_dma_engine.hpp"
#include "quil_vdec_driver.hpp"

namespace {

constexpr const char* tag = "card-kernel";

struct options {
    std::string dir;
    int32_t card = 0;
    int ready_fd = -1;
    int link_fd = -1;
};

bool parse(int argc, char** argv, options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        if (arg == "--dir") opt.dir = argv[++i];
        else if (arg == "--card") opt.card = std::atoi(argv[++i]);
        else if (arg == "--ready-fd") opt.ready_fd = std::atoi(argv[++i]);
        else if (arg == "--link-fd") opt.link_fd = std::atoi(argv[++i]);
        else return false;
    }
    return !opt.dir.empty() && opt.card >= 1 && opt.card <= quil::emu::max_cards;
}

void report(int fd, const std::string& text) {
    if (fd < 0) return;
    std::string line = text + "\n";
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quil::emu;
    options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: quil_card_kernel --dir RUN --card N [--ready-fd FD] [--link-fd FD]\n");
        return 2;
    }
    // Stop with the bus that started us.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::umask(077);
    if (opt.link_fd >= 0) ::fcntl(opt.link_fd, F_SETFD, FD_CLOEXEC);
    // The card's namespaces, held by the first process of the card's PID namespace, our child;
    // made while this process has one thread.
    pid_t ns_holder = start_card_namespace(opt.dir, opt.card);
    if (ns_holder < 0) {
        report(opt.ready_fd, std::string("error: card namespace: ") + strerror(-ns_holder));
        return 1;
    }
    {
        // What "quil_emu down" ends if this process cannot: itself, the holder and the card's
        // processes, found through the holder's namespace.
        ns_id ns;
        if (mount_namespace_of(ns_holder, ns) < 0 ||
            records::write_pid_file(card_ns_pid_file(opt.dir, opt.card), ns_holder, &ns) < 0 ||
            records::write_pid_file(records::kernel_pid_file(opt.dir, opt.card), ::getpid()) < 0) {
            report(opt.ready_fd, "error: pid files");
            return 1;
        }
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const card_config card_cfg = load_card_config(opt.dir, opt.card);
    card_kernel::card_processes procs(opt.dir, opt.card, ns_holder, card_cfg);

    // Init ladder: each step's undo is the destructor of what it made.
    int err = 0;
    auto card_mem = memory_file::open(memory_path(opt.dir, opt.card), 0, false, &err);
    auto host_mem = memory_file::open(memory_path(opt.dir, 0), 0, false, &err);
    if (!card_mem || !host_mem) {
        report(opt.ready_fd, "error: memory files");
        return 1;
    }
    // Callers let the bus (our parent) read their memory; we are its descendant.
    auto srv = dev::server::create(opt.dir, opt.card, getppid(), &err);
    if (!srv) {
        report(opt.ready_fd, "error: server");
        return 1;
    }
    mmb::config cfg;
    cfg.mem = card_mem;
    cfg.pool_base = layout::card_pool_base;
    cfg.pool_size = layout::card_pool_size;
    // The card kernel's memory: its DDR less the contiguous-memory partition set aside at boot.
    cfg.system_kb = (layout::card_mem_size - layout::card_ddr_base - layout::card_cmm_size) / 1024;
    ns_id card_ns;
    if (mount_namespace_of(ns_holder, card_ns) == 0)
        cfg.used_kb = [card_ns] { return private_kb_of_namespace(card_ns); };
    auto mmb = mmb::install(*srv, cfg, &err);
    if (!mmb) {
        QUIL_EMU_LOG(error, tag, "card {}: memory-buffer driver: {}", opt.card, strerror(-err));
        report(opt.ready_fd, "error: memory-buffer driver");
        return 1;
    }
    auto dma = pcie::install_dma_engine(*srv, card_mem, host_mem, &err);
    if (!dma || srv->start() < 0) {
        QUIL_EMU_LOG(error, tag, "card {}: DMA engine: {}", opt.card, strerror(-err));
        report(opt.ready_fd, "error: DMA engine");
        return 1;
    }
    // The card's kernel modules, on the card's hardware models.
    quil::kern::options kopt;
    kopt.card = opt.card;
    kopt.card_mem = card_mem;
    kopt.param_files = {opt.dir + "/modules.conf", side_dir(opt.dir, opt.card) + "/modules.conf"};
    kopt.card_root = card_root(opt.dir, opt.card);
    kopt.console_level = 4;  // errors and warnings of the modules go to the platform's log
    kopt.card_pids = true;
    for (const char* sub : {"/tmp", "/opt/bin/quilSlave", "/opt/data"}) wire::make_dirs(kopt.card_root + sub);
    auto kernel = quil::kern::kernel::create(kopt, srv.get(), &err);
    std::unique_ptr<quil::hw::board> board = kernel ? quil::hw::install(*kernel, &err) : nullptr;
    std::unique_ptr<quil::hw::npu::model> npu = board ? quil::hw::npu::install(*kernel, &err) : nullptr;
    std::unique_ptr<quil::hw::ive::model> ive = npu ? quil::hw::ive::install(*kernel, &err) : nullptr;
    // ---- added with zv_tdp: the TDP engine model ----
    std::unique_ptr<quil::hw::tdp::model> tdp = ive ? quil::hw::tdp::install(*kernel, &err) : nullptr;
    std::unique_ptr<quil::hw::vpp::model> vpp = tdp ? quil::hw::vpp::install(*kernel, &err) : nullptr;
    // ---- added with zv_gdc: the GDC engine model ----
    std::unique_ptr<quil::hw::gdc::model> gdc = vpp ? quil::hw::gdc::install(*kernel, &err) : nullptr;
    // ---- added with zv_vgp: the VGP engine model ----
    std::unique_ptr<quil::hw::vgp::model> vgp = gdc ? quil::hw::vgp::install(*kernel, &err) : nullptr;
    if (!kernel || !board || !npu || !ive || !tdp || !vpp || !gdc || !vgp) {
        QUIL_EMU_LOG(error, tag, "card {}: kernel: {}", opt.card, strerror(-err));
        report(opt.ready_fd, "error: kernel");
        return 1;
    }
    dev::node models;
    models.path = "/dev/zv_hw_model";  // fault switches of the hardware models only ("npu.<key>": the NPU's)
    models.open = [](dev::caller&, int, std::unique_ptr<dev::file>&) { return -ENODEV; };
    // the DMA engine's and DSP cores' page ("dma.<key>", "dsp.<key>"), shared with the card libraries
    uint8_t* card_base = card_mem->base();
    if (!card_base) {
        report(opt.ready_fd, "error: memory files");
        return 1;
    }
    auto* media_page = reinterpret_cast<quil::hw::media::page*>(card_base + quil::hw::media::media_hw_phys);
    quil::hw::media::init(media_page);
    // the encoder's page ("venc.<key>"), shared with libzv_venc
    auto* venc_page = reinterpret_cast<quil::hw::venc::page*>(card_base + quil::hw::venc::venc_hw_phys);
    quil::hw::venc::init(venc_page);
    std::unique_ptr<cardfs::card_files> files;  // the card files; switches "thermal.*", statistics "files"
    models.control = [b = board.get(), n = npu.get(), v = ive.get(), t = tdp.get(), p = vpp.get(), g = gdc.get(), vg = vgp.get(), media_page, venc_page,
                      &files](const std::string& key, const std::string& value) {
        if (quil::hw::venc::serves(key)) return quil::hw::venc::control(venc_page, key, value);
        if (key == "reset") quil::hw::venc::control(venc_page, key, value);
        if (key.rfind("tdp0.", 0) == 0 || key.rfind("tdp1.", 0) == 0) return t->control(key, value);  // the TDP model's
        if (key == "vgp") return vg->control("", value);  // the VGP model's ("vgp.<key>")
        if (key.rfind("vgp.", 0) == 0) return vg->control(key, value);
        if (key == "reset") vg->control(key, value);
        if (key == "gdc") return g->control("", value);  // the GDC model's ("gdc.<key>")
        if (key.rfind("gdc.", 0) == 0) return g->control(key, value);
        if (key == "reset") g->control("gdc.reset", value);
        if (key == "vpp" || key.rfind("vpp.", 0) == 0) return p->control(key.size() > 3 ? key.substr(4) : "", value);
        if (key == "npu" || key.rfind("npu.", 0) == 0) return n->control(key.size() > 3 ? key.substr(4) : "", value);
        if (key == "ive.fail_next") return quil::hw::media::control(media_page, key, value);  // libzv_ive's
        if (key == "ive" || key.rfind("ive.", 0) == 0) return v->control(key.size() > 3 ? key.substr(4) : "", value);
        if (quil::hw::media::serves(key)) return quil::hw::media::control(media_page, key, value);
        if (cardfs::card_files::handles(key))
            return files ? files->control(key, value) : std::string("error: no card files");
        if (key == "reset") quil::hw::media::control(media_page, key, value);
        if (key == "reset") t->control(key, value);
        if (key == "reset") p->control(key, value);
        std::string answer = b->control(key, value);
        if (key.empty()) answer += " " + quil::hw::media::control(media_page, key, value) + " " + t->control(key, value);
        if (key.empty()) answer += " " + quil::hw::venc::control(venc_page, key, value);
        return answer;
    };
    srv->add(std::move(models));
    // The card services outside the system that the card libraries use.
    cardsvc::config svc_cfg{card_mem, opt.dir, opt.card, kopt.card_root, card_cfg};
    auto services = cardsvc::install(*srv, svc_cfg, &err);
    if (!services) {
        QUIL_EMU_LOG(error, tag, "card {}: card services: {}", opt.card, strerror(-err));
        report(opt.ready_fd, "error: card services");
        return 1;
    }
    auto p2p_drv = p2p::install_card(*srv, {opt.card, opt.dir, card_mem, ns_holder}, &err);
    if (!p2p_drv) {
        QUIL_EMU_LOG(error, tag, "card {}: peer-to-peer driver: {}", opt.card, strerror(-err));
        report(opt.ready_fd, "error: peer-to-peer driver");
        return 1;
    }
    // The decoder kernel driver, on the decoder hardware model.
    auto vdec_drv = vdec::install(*srv, card_mem, &err);
    if (!vdec_drv) {
        QUIL_EMU_LOG(error, tag, "card {}: decoder driver: {}", opt.card, strerror(-err));
        report(opt.ready_fd, "error: decoder driver");
        return 1;
    }
    if (kernel->load() != 0) QUIL_EMU_LOG(warn, tag, "card {}: not every kernel module loaded", opt.card);
    // The card files at their card paths, before any card process starts.
    files = cardfs::card_files::create({opt.card, ns_holder, srv.get(), kernel.get()}, &err);
    // The card PCIe driver and the card's daemon.
    std::shared_ptr<card_pcie::driver> pcie_drv;
    auto start_daemon = [&] {
        procs.place_programs();
        uint64_t seen = card_pcie::heartbeats(*pcie_drv);
        int rc = procs.start_daemon();
        if (rc == -ENOENT) {
            QUIL_EMU_LOG(info, tag, "card {}: no daemon program to start", opt.card);
        } else if (rc < 0) {
            QUIL_EMU_LOG(error, tag, "card {}: daemon: {}", opt.card, strerror(-rc));
        } else if (!card_pcie::wait_heartbeat(*pcie_drv, seen, static_cast<int>(card_cfg.daemon_ready_ms))) {
            QUIL_EMU_LOG(warn, tag, "card {}: no heartbeat from the daemon within {} ms", opt.card,
                         card_cfg.daemon_ready_ms);
        }
    };
    if (opt.link_fd >= 0) {
        card_pcie::config pcfg;
        pcfg.card = opt.card;
        pcfg.link_fd = opt.link_fd;
        pcfg.ns_holder = ns_holder;
        pcfg.reboot = [&] {
            procs.stop_all();
            p2p::reset(*p2p_drv);  // a rebooted card holds no peer table
            start_daemon();
        };
        pcie_drv = card_pcie::install(*srv, pcfg, &err);
        if (!pcie_drv) {
            QUIL_EMU_LOG(error, tag, "card {}: card PCIe driver: {}", opt.card, strerror(-err));
            report(opt.ready_fd, "error: card PCIe driver");
            return 1;
        }
        start_daemon();
    }
    QUIL_EMU_LOG(info, tag, "card {} ready", opt.card);
    report(opt.ready_fd, "ready " + std::to_string(ns_holder));

    int sig = 0;
    while (sigwait(&stop_signals, &sig) != 0) {
    }
    QUIL_EMU_LOG(info, tag, "card {}: stopping on signal {}", opt.card, sig);
    procs.stop_all();  // the card's processes first: they use everything below
    files.reset();     // the card files fail from here on
    if (pcie_drv) card_pcie::stop(*pcie_drv);
    p2p::stop(*p2p_drv);  // peers see the card gone
    vdec::stop(*vdec_drv);  // ends the decoder's waits
    services.reset();  // wakes sleepers, stops the log socket
    srv->stop();       // releases the open files first
    kernel->unload();  // the modules stop touching the hardware models
    npu.reset();
    ive.reset();
    vpp.reset();
    tdp.reset();
    gdc.reset();
    kernel.reset();
    board.reset();
    // The card's files and the proc folder of the nodes go with the card.
    procs.end();
    ::unlink(card_ns_pid_file(opt.dir, opt.card).c_str());
    ::unlink(records::kernel_pid_file(opt.dir, opt.card).c_str());
    std::error_code ec;
    std::filesystem::remove_all(kopt.card_root, ec);
    // (with the folders of nested entries such as "zv_proc/npu/...")
    std::filesystem::remove_all(side_dir(opt.dir, opt.card) + "/nodes/proc/zv_proc", ec);
    return 0;
}
