// Model engine of the pipelines: model loading under the virtual NPU rules, output sets with
// their host copies, the crop-resize to the model input and the synchronous runs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dma_buffer.hpp"
#include "logger.hpp"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "skel_pipeline.hpp"

namespace quil::skel {
namespace {

constexpr const char* kTag = "SKEL";
constexpr int32_t kIllegal = static_cast<int32_t>(0x8014010A);
// Indexed by the engine's model type value, for log lines only; CheckModelVNpu prints "?" for a
// value outside 0 to 2.
constexpr const char* kModelTypeNames[3] = {"3.6T", "7.2T", "10.8T"};
// Bound of one wait for a free output set; teardown ends it earlier.
constexpr auto kSetWaitBound = std::chrono::seconds(30);
constexpr uint64_t kOutputAlign = 4096;  // of each output in its set's block

std::mutex g_resizer_mutex;  // guards g_resizer
IFrameResizer* g_resizer = nullptr;

// Bytes per tensor element. 0 marks a type that is not supported, and CreateEngine must refuse it
// before it divides by this size.
uint32_t ElementSize(ZV_ENGINE_DATA_TYPE_T type) {
    switch (type) {
    case ZV_ENGINE_DT_UINT8:
    case ZV_ENGINE_DT_SINT8: return 1;
    case ZV_ENGINE_DT_UINT16:
    case ZV_ENGINE_DT_SINT16: return 2;
    case ZV_ENGINE_DT_FLOAT32:
    case ZV_ENGINE_DT_SINT32:
    case ZV_ENGINE_DT_UINT32: return 4;
    case ZV_ENGINE_DT_FLOAT64: return 8;
    default: return 0;
    }
}

// The model file's bytes in a fresh card buffer; 0 on failure.
void* ReadModel(const std::string& path, uint32_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* card = nullptr;
    // An empty file is refused here because mmap fails on a zero length, and the upper bound keeps
    // the later cast to uint32_t exact.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) < 0xFFFFFFFFull) {
        const size_t n = static_cast<size_t>(st.st_size);
        void* map = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            // The mapping is copied straight to the card, so the file never needs a second host
            // buffer.
            if (quilrtMalloc(&card, n, QUIL_MEM_MALLOC_NORMAL_ONLY) != 0) card = nullptr;
            if (card != nullptr && quilrtMemcpy(card, map, n, QUIL_MEMCPY_HOST_TO_DEVICE) != 0) {
                quilrtFree(card);
                // Cleared after the free, so that the caller sees a failure and not a dangling
                // card address.
                card = nullptr;
            }
            ::munmap(map, n);
            // Written even when the copy failed; callers must judge success by the returned
            // pointer, not by the size.
            size = static_cast<uint32_t>(n);
        }
    }
    ::close(fd);
    return card;
}

// steady_clock never runs backwards, so callers can cast the result to an unsigned value.
int64_t MicrosSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// Keeps a bare pointer and takes no ownership; null brings DefaultFrameResizer back. The mutex
// covers the pointer only, and GetFrameResizer hands out a reference used after the unlock, so a
// resizer must outlive any call still running on it.
void SetFrameResizer(IFrameResizer* resizer) {
    std::lock_guard<std::mutex> lock(g_resizer_mutex);
    g_resizer = resizer;
}

IFrameResizer& GetFrameResizer() {
    std::lock_guard<std::mutex> lock(g_resizer_mutex);
    return g_resizer != nullptr ? *g_resizer : DefaultFrameResizer();
}

// An unset variable leaves the choice as it was, while a set one always overwrites it: "TDP" gives
// 1, "VGP" gives 2 and any other text gives 0.
int32_t CSKEL::GetCvIntfType(const char* name, uint32_t& choice) {
    const char* value = std::getenv(name);
    if (value == nullptr) return 0;
    QUIL_LOG(spdlog::level::warn, kTag, "CV Interface: {}={}", name, value);
    const std::string text(value);
    choice = text == "TDP" ? 1 : text == "VGP" ? 2 : 0;
    return 0;
}

// Turns the requested npu_type bits into the affinity mask for the card's current virtual NPU
// mode, or refuses a model type that the mode cannot run. STD reads bits 0 to 2 and BIG_LITTLE
// reads bits 3 and 4, so a request made for the other mode ends in mask 0 with a successful
// return. An npu_type of 0 means no preference and picks a fixed default.
int32_t CSKEL::CheckModelVNpu(const std::string& model_path, int32_t model_type, uint32_t npu_type, uint32_t& mask) {
    mask = 0;
    ZV_ENGINE_NPU_ATTR_T attr{};
    const s32 rc = QUIL_ENGINE_GetVNPUAttr(&attr);
    if (rc != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "QUIL_ENGINE_GetVNPUAttr fail ret = {:#x}", static_cast<uint32_t>(rc));
        return rc;
    }
    const char* type_name = model_type >= 0 && model_type <= 2 ? kModelTypeNames[model_type] : "?";
    const auto bit = [npu_type](unsigned b) { return (npu_type >> b) & 1u; };
    switch (attr.eHardMode) {
    // With virtual NPUs off, every model type is accepted and npu_type is ignored. CreateEngine
    // makes no affinity call for mask 7.
    case ZV_ENGINE_VIRTUAL_NPU_DISABLE: mask = 7; break;
    case ZV_ENGINE_VIRTUAL_NPU_STD:
        if (model_type != 0) {
            QUIL_LOG(spdlog::level::err, kTag, "{} model type{}: [{}], no allow run under STD VNPU", model_path,
                     model_type, type_name);
            return kIllegal;
        }
        // The three low bits pass through unchanged: npu_type 5 gives mask 1 | 4 = 5, and npu_type
        // 0 falls back to mask 2.
        mask = npu_type == 0 ? 2 : (bit(0) ? 1u : 0u) | (bit(1) ? 2u : 0u) | (bit(2) ? 4u : 0u);
        break;
    case ZV_ENGINE_VIRTUAL_NPU_BIG_LITTLE:
        if (model_type == 2) {
            QUIL_LOG(spdlog::level::err, kTag, "{} model type{}: [{}], no allow run under BL VNPU", model_path,
                     model_type, type_name);
            return kIllegal;
        }
        // A type 1 model can only get mask 1 here. Bit 4 is tested before bit 3, so npu_type 0x18
        // is refused although bit 3 is set too.
        if (model_type == 1) {
            if (npu_type == 0) {
                mask = 1;
            } else if (bit(4)) {
                QUIL_LOG(spdlog::level::err, kTag, "{} model type{}: [{}], no allow run under BL VNPU2", model_path,
                         model_type, type_name);
                return kIllegal;
            } else {
                mask = bit(3) ? 1u : 0u;
            }
        } else {
            // Bits 3 and 4 move down to mask bits 0 and 1: npu_type 0x10 gives mask 2, and 0x18
            // gives mask 3.
            mask = npu_type == 0 ? 2 : (bit(3) ? 1u : 0u) | (bit(4) ? 2u : 0u);
        }
        break;
    default: mask = 0; break;
    }
    return 0;
}

// Builds the engine in stages: file image, model type, mask, handle, context, IO info, input
// geometry, affinity, then the output sets. The size of engine.vecSetBusy must be settled before
// the call, since it decides how many sets are made. input_size comes back as {height, width}.
// pInputFrame is not created here, so WarmUpEngine and PreProcess depend on the caller to provide
// it.
int32_t CSKEL::CreateEngine(const std::string& model_path, std::pair<int32_t, int32_t>& input_size,
                            SKEL_ENGINE_T& engine, const std::string& engine_name, DecodeKind kind) {
    uint32_t size = 0;
    void* image = ReadModel(model_path, size);
    if (image == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL read model({}) fail", model_path);
        return kIllegal;
    }
    ZV_ENGINE_MODEL_TYPE_T type = ZV_ENGINE_MODEL_TYPE_BUTT;
    s32 rc = QUIL_ENGINE_GetModelType(image, size, &type);
    if (rc != 0 || static_cast<int32_t>(type) > 2 || static_cast<int32_t>(type) < 0) {
        QUIL_LOG(spdlog::level::err, kTag, "{} ZV_ENGINE_GetModelType fail ret={:#x}, eModelType={}", model_path,
                 static_cast<uint32_t>(rc), static_cast<int32_t>(type));
        quilrtFree(image);
        return kIllegal;
    }
    uint32_t npu_type = 0;
    {
        // Copied out under the lock so that mtxParam is not held across the slow engine calls
        // below.
        std::lock_guard<std::mutex> lock(mtxParam);
        npu_type = stParam.nNpuType;
    }
    uint32_t mask = 0;
    if (CheckModelVNpu(model_path, static_cast<int32_t>(type), npu_type, mask) != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL CheckModelVNpu fail");
        quilrtFree(image);
        return kIllegal;
    }
    ZV_ENGINE_HANDLE handle = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    rc = QUIL_ENGINE_CreateHandle(&handle, image, size);
    m_elapsed.Record("ZV_ENGINE_CreateHandle", static_cast<uint64_t>(MicrosSince(t0)));
    // The image is needed only up to CreateHandle; freeing it before the result is tested covers
    // success and failure with one call.
    quilrtFree(image);
    if (rc != 0 || handle == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL Create model({}) handle fail", model_path);
        return kIllegal;
    }
    // Only for failures before the handle is stored in engine. From then on DestroyEngine owns it,
    // and using both would destroy the handle twice.
    const auto fail = [&](int32_t code) {
        QUIL_ENGINE_DestroyHandle(handle);
        return code;
    };
    if (QUIL_ENGINE_CreateContext(handle) != 0) return fail(kIllegal);
    ZV_ENGINE_IO_INFO_T* info = nullptr;
    if (QUIL_ENGINE_GetIOInfo(handle, &info) != 0 || info == nullptr) return fail(kIllegal);

    // Four dimensions are required because both layouts below read pShape[1] to pShape[3].
    if (info->nInputSize == 0 || info->pInputs == nullptr || info->pInputs[0].pShape == nullptr ||
        info->pInputs[0].nShapeSize < 4) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL model({}) query model input size fail", model_path);
        return fail(kIllegal);
    }
    const ZV_ENGINE_IOMETA_T& in = info->pInputs[0];
    int32_t channels, height, width;
    if (in.eLayout == ZV_ENGINE_TENSOR_LAYOUT_NCHW) {
        channels = in.pShape[1], height = in.pShape[2], width = in.pShape[3];
    } else {
        height = in.pShape[1], width = in.pShape[2], channels = in.pShape[3];
    }
    const uint32_t element = ElementSize(in.eDataType);
    if (element == 0 || channels <= 0 || height <= 0 || width <= 0 || in.nSize == 0) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL model({}) query model input size fail", model_path);
        return fail(kIllegal);
    }
    // An NV12 picture holds width * height * 3 / 2 elements, so the picture height is worked back
    // from the byte size. For width 640, one-byte elements and nSize 368640 this is 2 * 368640 /
    // (3 * 640) = 384. The height in the shape is only checked for being positive, as it may count
    // the chroma rows too.
    const int32_t input_height = static_cast<int32_t>(2ull * in.nSize / (3ull * static_cast<uint64_t>(width) * element));
    input_size = {input_height, width};

    if (mask != 7) {
        rc = QUIL_ENGINE_SetAffinity(handle, mask);
        if (rc != 0) {
            QUIL_LOG(spdlog::level::err, kTag, "SKEL model({}) ZV_ENGINE_SetAffinity fail ret={:#x}", model_path,
                     static_cast<uint32_t>(rc));
            return fail(kIllegal);
        }
    }
    if (info->nInputSize != 1) {
        std::fprintf(stderr, "[ERR]: Only single input was accepted(got %u).\n", info->nInputSize);
        return fail(kIllegal);
    }
    // The decoder reads nine (sixteen) channels per grid cell of three outputs: a model whose
    // outputs do not hold them is refused here rather than read past its buffers.
    const std::vector<std::vector<SKEL_GRID_T>> grids =
        ::quil::skel::CreateGridStride(static_cast<uint32_t>(width), static_cast<uint32_t>(input_height));
    std::vector<size_t> floats;
    // Sizes are handed on as float counts; a null pOutputs leaves the list empty instead of being
    // read.
    for (uint32_t k = 0; k < info->nOutputSize && info->pOutputs != nullptr; ++k)
        floats.push_back(info->pOutputs[k].nSize / sizeof(float));
    if (!OutputsFitGrids(kind, floats, grids)) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL model({}) outputs do not fit {} channels of 3 grids (got {} outputs)",
                 model_path, ChannelsOf(kind), info->nOutputSize);
        return fail(kIllegal);
    }

    engine.stIO = ZV_ENGINE_IO_T{};
    // Allocation failures from here on are gathered in ok, not returned at once, so that a single
    // path hands the partly built engine to DestroyEngine.
    engine.stIO.pInputs = new (std::nothrow) ZV_ENGINE_IO_BUFFER_T[1]();
    engine.stIO.nInputSize = 1;
    engine.stIO.pOutputs = new (std::nothrow) ZV_ENGINE_IO_BUFFER_T[info->nOutputSize]();
    // An engine without busy flags still gets one set, the index 0 that AcquireOutputSet gives out
    // in that case.
    const size_t sets = engine.vecSetBusy.empty() ? 1 : engine.vecSetBusy.size();
    bool ok = engine.stIO.pInputs != nullptr && engine.stIO.pOutputs != nullptr;
    // A set's outputs lie in one card block and one host block, at the same page-aligned
    // offsets, so that one copy brings them all to the host.
    std::vector<uint64_t> offsets;
    uint64_t set_bytes = 0;
    for (uint32_t k = 0; k < info->nOutputSize; ++k) {
        offsets.push_back(set_bytes);
        // Rounds each size up to the next multiple of 4096. Outputs of 5000, 4096 and 100 bytes
        // start at 0, 8192 and 12288, and the set takes 16384 bytes.
        set_bytes += (static_cast<uint64_t>(info->pOutputs[k].nSize) + kOutputAlign - 1) / kOutputAlign * kOutputAlign;
    }
    for (size_t s = 0; ok && s < sets; ++s) {
        std::vector<ZV_ENGINE_IO_BUFFER_T> outs;
        std::vector<SKEL_HOST_BUF_T> hosts;
        // One runtime block of card memory per set.
        void* card = nullptr;
        if (set_bytes == 0 || quilrtMalloc(&card, set_bytes, QUIL_MEM_MALLOC_NORMAL_ONLY) != 0 || card == nullptr) {
            ok = false;
            break;
        }
        auto* host = new (std::nothrow) dma_buffer();
        if (host == nullptr || !host->alloc(set_bytes, false, false)) {
            // Neither block has reached the engine's vectors yet, so DestroyEngine would not find
            // them and both must be released here.
            delete host;
            quilrtFree(card);
            ok = false;
            break;
        }
        const uint64_t card_base = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(card));
        const uint64_t host_phy = host->get().blks[0].phy;
        auto* host_vir = static_cast<uint8_t*>(host->get().blks[0].vir);
        for (uint32_t k = 0; k < info->nOutputSize; ++k) {
            ZV_ENGINE_IO_BUFFER_T buffer{};
            buffer.phyAddr = static_cast<ZV_U64>(card_base + offsets[k]);
            // The output's real size, without the padding that only spaces the offsets.
            buffer.nSize = info->pOutputs[k].nSize;
            outs.push_back(buffer);
            // the first output owns both blocks
            hosts.push_back({k == 0 ? host : nullptr, host_phy + offsets[k], host_vir + offsets[k]});
        }
        // Keep what was made so that the failure path below frees it.
        engine.vecOutputSets.push_back(std::move(outs));
        engine.vecHostSets.push_back(std::move(hosts));
    }
    engine.stIO.nOutputSize = info->nOutputSize;
    // Stored before ok is tested, because DestroyEngine can destroy only a handle that it finds in
    // the engine.
    engine.hEngine = handle;
    engine.pIOInfo = info;
    if (!ok) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL model({}) output buffers cannot be allocated", model_path);
        DestroyEngine(engine);
        return kIllegal;
    }
    // The shared stIO points at set 0, which is what WarmUpEngine writes to; RunOnSet replaces the
    // outputs in its own copy.
    for (uint32_t k = 0; k < info->nOutputSize; ++k) engine.stIO.pOutputs[k] = engine.vecOutputSets[0][k];
    engine.nModelType = static_cast<int32_t>(type);
    engine.nInputHeight = input_height;
    engine.nInputWidth = width;
    engine.nInputFormat = kFormatNv12;

    for (auto [name, target] : {std::pair<const char*, int32_t*>{"SKEL_DUMP_SRC_IMAGE", &nDumpSrcImage},
                                {"SKEL_DUMP_BODY_IMAGE", &nDumpBodyImage},
                                {"SKEL_DUMP_POSE_IMAGE", &nDumpPoseImage}}) {
        // An unset variable keeps the present value; text that does not start with a number
        // becomes 0.
        if (const char* v = std::getenv(name)) *target = static_cast<int32_t>(std::strtol(v, nullptr, 10));
    }
    GetCvIntfType("SKEL_CSC_INTF_TYPE", nCscIntfType);
    GetCvIntfType("SKEL_RESIZE_INTF_TYPE", nResizeIntfType);
    (void)engine_name;
    return 0;
}

// Takes the engine down in dependency order: waiting threads, run pool, post pool, buffers and at
// last the handle. It copes with a half-built engine because each resource is tested or left null,
// and a second call finds nothing to free. bStopping stays true, so later claims on this engine
// fail at once.
void CSKEL::DestroyEngine(SKEL_ENGINE_T& engine) {
    {
        std::lock_guard<std::mutex> lock(engine.mtxSets);
        engine.bStopping = true;
    }
    // Wakes threads blocked in AcquireOutputSet and ClaimModelInput. Without it a pool Shutdown
    // that waits for such a task could take up to kSetWaitBound.
    engine.cvSets.notify_all();
    // The runs first: they hand their frames to the post pool.
    if (engine.pRunPool != nullptr) {
        engine.pRunPool->Shutdown();
        delete engine.pRunPool;
        engine.pRunPool = nullptr;
    }
    if (engine.pPostPool != nullptr) {
        engine.pPostPool->Shutdown();
        delete engine.pPostPool;
        engine.pPostPool = nullptr;
    }
    delete[] engine.stIO.pInputs;
    engine.stIO.pInputs = nullptr;
    for (auto& set : engine.vecOutputSets) {
        // the set's block starts at its first output
        if (!set.empty() && set[0].phyAddr != 0) quilrtFree(reinterpret_cast<void*>(static_cast<uintptr_t>(set[0].phyAddr)));
        for (ZV_ENGINE_IO_BUFFER_T& b : set) {
            b.phyAddr = 0;
            b.pVirAddr = nullptr;
        }
    }
    for (auto& set : engine.vecHostSets)
        for (SKEL_HOST_BUF_T& h : set) {
            // Only the first entry of a set carries pBuffer; the others hold addresses inside the
            // same block, so it is released once.
            if (h.pBuffer != nullptr) {
                h.pBuffer->free();
                delete h.pBuffer;
            }
            h.pBuffer = nullptr;
        }
    delete[] engine.stIO.pOutputs;
    engine.stIO.pOutputs = nullptr;
    if (engine.pInputFrame != nullptr) {
        // The input frame comes from the system memory pool and is returned by its physical and
        // virtual address pair, not through quilrtFree.
        const s32 rc = QUIL_SYS_MemFree(engine.pInputFrame->u64PhyAddr[0],
                                        reinterpret_cast<void*>(static_cast<uintptr_t>(engine.pInputFrame->u64VirAddr[0])));
        if (rc != 0) std::fprintf(stderr, "[ERR] error free %x \n", static_cast<unsigned>(rc));
        delete engine.pInputFrame;
        engine.pInputFrame = nullptr;
    }
    engine.vecOutputSets.clear();
    engine.vecHostSets.clear();
    // Destroyed after the pools have stopped, since their tasks run on it. pIOInfo was obtained
    // from this handle and is dropped along with it.
    if (engine.hEngine != nullptr) QUIL_ENGINE_DestroyHandle(engine.hEngine);
    engine.hEngine = nullptr;
    engine.pIOInfo = nullptr;
}

// Needs a finished CreateEngine, whose input size and IO info it reads. The list ends up with one
// grid per output, at most three.
int32_t CSKEL::CreateGridStride(SKEL_ENGINE_T& engine) {
    if (engine.pIOInfo == nullptr) return kErrRunFail;
    engine.arrGrids = ::quil::skel::CreateGridStride(static_cast<uint32_t>(engine.nInputWidth),
                                                     static_cast<uint32_t>(engine.nInputHeight));
    engine.arrGrids.resize(std::min<size_t>(engine.stIO.nOutputSize, 3));
    return 0;
}

// Makes one timed run on the shared stIO and so writes to output set 0. It does not claim that
// set, so call it before frames are run on the engine. Without an input frame it does nothing and
// reports success.
int32_t CSKEL::WarmUpEngine(SKEL_ENGINE_T& engine) {
    if (engine.pInputFrame == nullptr) return 0;
    engine.stIO.pInputs[0].phyAddr = engine.pInputFrame->u64PhyAddr[0];
    engine.stIO.pInputs[0].pVirAddr = reinterpret_cast<void*>(static_cast<uintptr_t>(engine.pInputFrame->u64VirAddr[0]));
    engine.stIO.pInputs[0].nSize = engine.pInputFrame->u32FrameSize;
    const auto t0 = std::chrono::steady_clock::now();
    const s32 rc = QUIL_ENGINE_RunSync(engine.hEngine, &engine.stIO);
    m_elapsed.Record("Engine WarmUp", static_cast<uint64_t>(MicrosSince(t0)));
    if (rc != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "ZV_ENGINE_RunSync failed.");
        return kErrRunFail;
    }
    return 0;
}

// Yields the frame to feed to the engine. A source that already has the model's size and stride is
// passed on without a copy; otherwise the picture is resized into the engine's single input frame.
// PreProcess takes no claim on that frame itself, so when NeedsModelInput is true the caller must
// hold ClaimModelInput until the run has read it.
int32_t CSKEL::PreProcess(SKEL_ENGINE_T& engine, const CSkelDetFrame& frame, ZV_VIDEO_FRAME_T& out) {
    const ZV_VIDEO_FRAME_T& src = frame.stFrame;
    const ZV_VIDEO_FRAME_T* model = engine.pInputFrame;
    if (model == nullptr) return kIllegal;
    if (!NeedsModelInput(engine, src)) {
        out = src;
    } else {
        // Copies the descriptor only: out now refers to the model frame's own memory, which is
        // where CropResize writes.
        out = *model;
        const auto t0 = std::chrono::steady_clock::now();
        // An interface choice above 2 falls back to 0.
        const int32_t rc = GetFrameResizer().CropResize(nResizeIntfType > 2 ? 0 : nResizeIntfType, src, out);
        m_elapsed.Record("FrameCropResize", static_cast<uint64_t>(MicrosSince(t0)));
        if (rc != 0) {
            QUIL_LOG(spdlog::level::err, kTag, "SKEL crop resize fail");
            return kIllegal;
        }
    }
    // Holds for both paths: the source itself must have the engine's input format, which
    // CreateEngine sets to kFormatNv12.
    if (src.enImgFormat != engine.nInputFormat) {
        QUIL_LOG(spdlog::level::err, kTag, "CSC no match({}, {})", static_cast<int>(src.enImgFormat),
                 static_cast<int>(engine.nInputFormat));
        return kIllegal;
    }
    return 0;
}

// True when the source cannot be fed directly. The stride counts as well: for a 640x384 model with
// stride 640, a 640x384 source with stride 704 still has to be resized. A missing model frame also
// gives true, and PreProcess then refuses the frame.
bool CSKEL::NeedsModelInput(const SKEL_ENGINE_T& engine, const ZV_VIDEO_FRAME_T& src) {
    const ZV_VIDEO_FRAME_T* model = engine.pInputFrame;
    return model == nullptr || src.u32Width != model->u32Width || src.u32Height != model->u32Height ||
           src.u32PicStride[0] != model->u32PicStride[0];
}

// Gives one thread at a time the engine's only input frame, with nInputFrameRuns used as a 0 or 1
// flag. A true result must be paired with ReleaseModelInput; false means teardown or timeout, and
// then nothing is held.
bool CSKEL::ClaimModelInput(SKEL_ENGINE_T& engine) {
    std::unique_lock<std::mutex> lock(engine.mtxSets);
    // Fixed once before the loop, so that wake-ups meant for other waiters do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + kSetWaitBound;
    for (;;) {
        if (engine.bStopping) return false;
        if (engine.nInputFrameRuns == 0) {
            engine.nInputFrameRuns = 1;
            return true;
        }
        if (engine.cvSets.wait_until(lock, deadline) == std::cv_status::timeout) {
            QUIL_LOG(spdlog::level::err, kTag, "the model input stayed in use for {} s",
                     std::chrono::duration_cast<std::chrono::seconds>(kSetWaitBound).count());
            return false;
        }
    }
}

void CSKEL::ReleaseModelInput(SKEL_ENGINE_T& engine) {
    {
        std::lock_guard<std::mutex> lock(engine.mtxSets);
        engine.nInputFrameRuns = 0;
    }
    // Claimers of the input frame and of output sets wait on the same condition variable;
    // notify_one could wake the wrong kind and leave the right one asleep.
    engine.cvSets.notify_all();
}

// Claims the lowest free set and returns its index, or -1 on teardown or timeout. With flags {1,
// 0, 0} it returns 1 and leaves {1, 1, 0}. With fewer than two sets nothing is tracked and 0 is
// returned each time, so the caller has to keep runs from overlapping.
int64_t CSKEL::AcquireOutputSet(SKEL_ENGINE_T& engine) {
    std::unique_lock<std::mutex> lock(engine.mtxSets);
    if (engine.vecSetBusy.size() < 2) return engine.bStopping ? -1 : 0;
    const auto deadline = std::chrono::steady_clock::now() + kSetWaitBound;
    for (;;) {
        if (engine.bStopping) return -1;
        for (size_t i = 0; i < engine.vecSetBusy.size(); ++i)
            if (engine.vecSetBusy[i] == 0) {
                engine.vecSetBusy[i] = 1;
                return static_cast<int64_t>(i);
            }
        if (engine.cvSets.wait_until(lock, deadline) == std::cv_status::timeout) {
            QUIL_LOG(spdlog::level::err, kTag, "no output set came free within {} s",
                     std::chrono::duration_cast<std::chrono::seconds>(kSetWaitBound).count());
            return -1;
        }
    }
}

// State 0 frees the set and wakes the waiters; AcquireOutputSet treats any other value as busy.
// Engines with fewer than two sets and indexes out of range are ignored, which lets error paths
// call it without checks.
int32_t CSKEL::SetOutputSetState(SKEL_ENGINE_T& engine, uint32_t index, int32_t state) {
    {
        std::lock_guard<std::mutex> lock(engine.mtxSets);
        if (engine.vecSetBusy.size() < 2 || index >= engine.vecSetBusy.size()) return 0;
        engine.vecSetBusy[index] = state;
    }
    engine.cvSets.notify_all();
    return 0;
}

// Claims a set and runs on it. After success the set stays busy until the caller frees it with
// SetOutputSetState(engine, set_index, 0). After a failure it has already been given back, and
// freeing it again could release a set that another thread has claimed since.
int32_t CSKEL::RunEngine(SKEL_ENGINE_T& engine, const ZV_VIDEO_FRAME_T& input, uint32_t& set_index) {
    if (engine.pIOInfo == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "ZV_ENGINE_GetIOInfo failed.");
        return kIllegal;
    }
    const int64_t set = AcquireOutputSet(engine);
    if (set < 0) {
        QUIL_LOG(spdlog::level::err, kTag, "ZV_ENGINE_RunSync failed.");
        return kErrRunFail;
    }
    set_index = static_cast<uint32_t>(set);
    return RunOnSet(engine, input, set_index);
}

// Runs on a set that the caller has already claimed, and gives the set back on each failure.
int32_t CSKEL::RunOnSet(SKEL_ENGINE_T& engine, const ZV_VIDEO_FRAME_T& input, uint32_t set_index) {
    if (engine.pIOInfo == nullptr || set_index >= engine.vecOutputSets.size()) {
        QUIL_LOG(spdlog::level::err, kTag, "ZV_ENGINE_GetIOInfo failed.");
        SetOutputSetState(engine, set_index, 0);
        return kIllegal;
    }
    ZV_ENGINE_IO_BUFFER_T in{};
    in.phyAddr = input.u64PhyAddr[0];
    in.pVirAddr = reinterpret_cast<void*>(static_cast<uintptr_t>(input.u64VirAddr[0]));
    in.nSize = input.u32FrameSize;
    // Each run works on a local copy with its own input and output pointers, so runs on different
    // sets do not overwrite each other's buffers in the shared stIO.
    ZV_ENGINE_IO_T io = engine.stIO;
    io.pInputs = &in;
    io.nInputSize = 1;
    io.pOutputs = engine.vecOutputSets[set_index].data();
    io.nOutputSize = static_cast<uint32_t>(engine.vecOutputSets[set_index].size());
    if (QUIL_ENGINE_RunSync(engine.hEngine, &io) != 0) {
        SetOutputSetState(engine, set_index, 0);
        QUIL_LOG(spdlog::level::err, kTag, "ZV_ENGINE_RunSync failed.");
        return kErrRunFail;
    }
    return 0;
}

// Post-processing in parallel pays only with two or more sets. With fewer, the call still returns
// 0 but makes no pool, so test pPostPool and not the return value.
int32_t CSKEL::CreatePostPool(SKEL_ENGINE_T& engine, int32_t threads, const std::string& name) {
    if (engine.vecSetBusy.size() < 2 || engine.pPostPool != nullptr) return 0;
    engine.pPostPool = new CThreadPool(static_cast<unsigned>(threads), name, m_thread_attr, nDeviceId);
    engine.nPostThreads = threads;
    return 0;
}

// Call after CreatePostPool, as runs hand their frames to that pool. It takes at least three sets:
// an engine with two gets a post pool but no run pool, and the return value is 0 in both cases.
int32_t CSKEL::CreateRunPool(SKEL_ENGINE_T& engine, int32_t threads, const std::string& name) {
    if (engine.vecSetBusy.size() < 3 || engine.pPostPool == nullptr || engine.pRunPool != nullptr || threads < 1)
        return 0;
    engine.pRunPool = new CThreadPool(static_cast<unsigned>(threads), name, m_thread_attr, nDeviceId);
    engine.nRunThreads = threads;
    return 0;
}

}  // namespace quil::skel
