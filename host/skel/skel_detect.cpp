// The detection pipelines: body, vehicle, cycle and plate, and face. Card frames go through the
// crop-resize and the model on the card, their outputs are decoded on the host, tracked,
// filtered and queued as one result per frame.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "logger.hpp"
#include "mem_mgr.hpp"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "skel_pipeline.hpp"

namespace quil::skel {
namespace {

constexpr const char* kTag = "SKEL";
constexpr int32_t kIllegal = static_cast<int32_t>(0x8014010A);
constexpr int32_t kNotSupport = static_cast<int32_t>(0x80140114);
constexpr int32_t kNoMemory = static_cast<int32_t>(0x80140118);
// Indexed by class id. Result items point straight at these strings, which is why FreeResultRecord
// leaves the category alone.
constexpr const char* kHvcpClasses[4] = {"body", "vehicle", "cycle", "plate"};
constexpr const char* kFaceClass = "face";

// Both ends belong to the range, and a NaN value is never inside.
bool Inside(float v, float lo, float len) { return v >= lo && v <= lo + len; }

}  // namespace

// Bytes of an unpadded image. For 1024x576, gray takes 589824 bytes, the two-plane YUV 420 formats
// 884736, three-byte RGB 1769472 and four-byte RGB 2359296. Returns 0 for other formats, which
// Create treats as an error.
uint32_t ModelInputSize(ZV_IMG_FORMAT_E format, uint32_t w, uint32_t h) {
    switch (format) {
        case ZV_FORMAT_YUV400:
            return w * h;
        case ZV_FORMAT_YUV420_SEMIPLANAR:
        case ZV_FORMAT_YUV420_SEMIPLANAR_VU:
            return w * h * 3 / 2;
        case ZV_FORMAT_RGB888:
        case ZV_FORMAT_BGR888:
            return w * h * 3;
        case ZV_FORMAT_ARGB8888:
        case ZV_FORMAT_RGBA8888:
            return w * h * 4;
        default:
            break;
    }
    std::fprintf(stderr, "[ERR] unsupported color space %d to calculate image data size\n", static_cast<int>(format));
    return 0;
}

// Gives the name used both as the key into the class filters and as the category of an item. The
// face kind has a single class, so its class id is ignored.
const char* CategoryOf(DecodeKind kind, uint32_t class_id) {
    if (kind == DecodeKind::kFace) return kFaceClass;
    return class_id < 4 ? kHvcpClasses[class_id] : "";
}

CDetectPipeline::CDetectPipeline(const SKEL_HANDLE_RECORD_T& handle, DecodeKind kind)
    : CSKEL(handle, kind == DecodeKind::kFace ? "face_thread" : "hvcp_thread"), m_kind(kind) {}

CDetectPipeline::~CDetectPipeline() { DestroyEngine(m_stEngine); }

// Copies the class filters into an array indexed by class id, raising a low confidence to the
// floor of the pipeline kind. A face confidence of 0.4 becomes 0.5, while 0.6 stays.
int32_t CDetectPipeline::ApplyConfig() {
    // Runs under mtxParam.
    const float floor = m_kind == DecodeKind::kFace ? 0.5f : 0.3f;
    for (uint32_t c = 0; c < ClassCount(); ++c) {
        QUIL_SKEL_CLASS_FILTER_T f = stParam.mapClassFilter[CategoryOf(m_kind, c)];
        // Written as a negated comparison so that NaN, which fails every comparison, is replaced
        // by the floor as well.
        if (!(f.fConfidence >= floor)) f.fConfidence = floor;
        m_astClassFilter[c] = f;
    }
    return 0;
}

// Checks the parameters, then builds the engine, the grids, the model-input frame, the pools and
// the tracker in that order. The error returns after the parameter checks call Destroy first, so a
// failed call leaves no half-built engine behind.
int32_t CDetectPipeline::Create() {
    const uint32_t want = m_kind == DecodeKind::kFace ? QUIL_SKEL_PPL_FACE : QUIL_SKEL_PPL_HVCP;
    uint32_t slots = 0, track = 0;
    {
        std::lock_guard<std::mutex> lock(mtxParam);
        if (stParam.nWidth % 2 != 0 || stParam.nHeight % 2 != 0) {  // every pipeline, the face's too
            QUIL_LOG(spdlog::level::err, kTag, "SKEL WxH({},{}) should be even", stParam.nWidth, stParam.nHeight);
            return kIllegal;
        }
        if (stParam.ePPL != want) {
            if (m_kind == DecodeKind::kFace)
                QUIL_LOG(spdlog::level::err, kTag, "Invalid SKEL PPL: {}", stParam.ePPL);
            else
                QUIL_LOG(spdlog::level::err, kTag, "Unsupport SKEL PPL: {}", stParam.ePPL);
            return kNotSupport;
        }
        // Zero passed the even check above and now takes its default. The slot count is brought
        // into 1 to 8: 0 becomes 4 and 12 becomes 8.
        if (stParam.nWidth == 0) stParam.nWidth = 1080;
        if (stParam.nHeight == 0) stParam.nHeight = 1920;
        if (stParam.nSlotCount == 0) stParam.nSlotCount = 4;
        if (stParam.nSlotCount > 8) stParam.nSlotCount = 8;
        // Copied out so that the lock is free again before the long engine setup.
        slots = stParam.nSlotCount;
        track = stParam.nTrackEnable;
        ApplyConfig();
    }
    // One entry per output set, where 0 marks the set as free.
    m_stEngine.vecSetBusy.assign(slots, 0);
    const std::string& path = m_kind == DecodeKind::kFace ? stModelPaths.strFaceModelPath : stModelPaths.strHvcpModelPath;
    // Height comes first, then width, as the frame setup below shows: first goes to u32Height and
    // second to u32Width.
    std::pair<int32_t, int32_t> input{576, 1024};
    int32_t rc = CreateEngine(path, input, m_stEngine, Tag(), m_kind);
    if (rc != 0) {
        if (m_kind == DecodeKind::kFace)
            QUIL_LOG(spdlog::level::err, kTag, "SKEL Face CreateEngine fail");
        else
            QUIL_LOG(spdlog::level::err, kTag, "SKEL Hvcp CreateEngine fail");
        Destroy();
        return rc;
    }
    rc = CreateGridStride(m_stEngine);
    if (rc != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL {} CreateGridStride fail", m_kind == DecodeKind::kFace ? "face" : "Hvcp");
        Destroy();
        return rc;
    }
    // This card buffer receives the crop-resize when a frame cannot go to the model as it is.
    if (m_stEngine.pInputFrame == nullptr) {
        auto* frame = new (std::nothrow) ZV_VIDEO_FRAME_T{};
        // Starts as a failure, so that a failed new ends in the same error branch as a failed card
        // allocation.
        s32 alloc = -1;
        if (frame != nullptr) {
            frame->u32Width = static_cast<uint32_t>(input.second);
            frame->u32Height = static_cast<uint32_t>(input.first);
            frame->enImgFormat = m_stEngine.nInputFormat;
            // Rows have no padding, which matches the size that ModelInputSize computes.
            for (uint32_t& s : frame->u32PicStride) s = frame->u32Width;
            frame->u32FrameSize = ModelInputSize(frame->enImgFormat, frame->u32Width, frame->u32Height);
            if (frame->u32FrameSize == 0) {  // no size: no empty buffer for the resizer to write past
                delete frame;
                QUIL_LOG(spdlog::level::err, kTag, "SKEL {} model input format {} not supported", Tag(),
                         static_cast<int>(m_stEngine.nInputFormat));
                Destroy();
                return kNotSupport;
            }
            const std::string token = std::string("skel_") + Tag() + "_in";
            ZV_U64 phy = 0;
            ZV_VOID* vir = nullptr;
            alloc = QUIL_SYS_MemAlloc(&phy, &vir, frame->u32FrameSize, 128, reinterpret_cast<const ZV_S8*>(token.c_str()));
            if (alloc == 0) {
                frame->u64PhyAddr[0] = phy;
                frame->u64VirAddr[0] = static_cast<ZV_U64>(reinterpret_cast<uintptr_t>(vir));
                // The second plane follows the first directly. With height 576 and stride 1024 it
                // starts 589824 bytes after the base address.
                frame->u64PhyAddr[1] = phy + static_cast<uint64_t>(frame->u32Height) * frame->u32PicStride[0];
            } else {
                std::fprintf(stderr, "[ERR] error alloc image sys mem %x \n", static_cast<unsigned>(alloc));
            }
        }
        if (alloc != 0) {
            delete frame;
            QUIL_LOG(spdlog::level::err, kTag, "SKEL alloc {} dst fail", Tag());
            Destroy();
            return kNoMemory;
        }
        // From here on the engine holds the frame; the failure branches above had to delete it
        // themselves.
        m_stEngine.pInputFrame = frame;
    }
    (void)WarmUpEngine(m_stEngine);
    (void)CreatePostPool(m_stEngine, 1, std::string(Tag()) + "_post");
    (void)CreateRunPool(m_stEngine, 2, std::string(Tag()) + "_run");
    // The tracker is made only here. If tracking is off now and SetConfig turns it on later,
    // pTracker is still null and PostProcessHandler keeps to its untracked branch.
    if (track != 0 && pTracker == nullptr)
        pTracker = new CMultiClassTracker(ClassCount(), 30, 30, 0.5f, m_kind == DecodeKind::kFace ? 0.5f : 0.3f, 0.8f,
                                          0.5f, 0.7f);
    return 0;
}

// The engine goes first because the tasks of its pools use the tracker and the result queue, which
// the base then takes down. The test skips an engine that is already gone.
void CDetectPipeline::Destroy() {
    if (m_stEngine.hEngine != nullptr || m_stEngine.pPostPool != nullptr) DestroyEngine(m_stEngine);
    CSKEL::Destroy();
}

// Checks the caller's frame, wraps it and queues it. The checks come before any allocation or
// reference, so their early returns have nothing to undo. The pixels stay where they are on the
// card; no copy of them is made.
int32_t CDetectPipeline::SendFrame(const QUIL_SKEL_FRAME_T& in, int32_t timeout_ms) {
    const auto t0 = std::chrono::steady_clock::now();
    const ZV_VIDEO_FRAME_T& f = in.stFrame;
    if (f.u32Width == 0 || f.u32Height == 0 || f.u32FrameSize == 0) {
        QUIL_LOG(spdlog::level::err, kTag, "Invalid param: W:{}, H:{}, Size:{}", f.u32Width, f.u32Height, f.u32FrameSize);
        return kIllegal;
    }
    if (f.u32Width % 2 != 0 || f.u32Height % 2 != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL WxH({},{}) should be even", f.u32Width, f.u32Height);
        return kIllegal;
    }
    // Only the stride of the first plane is tested: 1920 passes, 1080 does not, since 1080 leaves
    // 8 when divided by 16.
    if (f.u32PicStride[0] % 16 != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL stride should be Align(16)");
        return kIllegal;
    }
    if (f.u64PhyAddr[0] == 0) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL u64PhyAddr({:#x}) should be set", f.u64PhyAddr[0]);
        return kIllegal;
    }
    if (f.enImgFormat != kFormatNv12) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL Only support NV12");
        return kNotSupport;
    }
    auto* frame = new (std::nothrow) CSkelDetFrame();
    if (frame == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL alloc frame fail");
        return kNoMemory;
    }
    // The references keep the caller's blocks alive while the frame is in flight. DropPoolRefs
    // gives them back after the model run, or on the paths where the frame is never run.
    for (uint32_t blk : f.u32BlkId)
        if (blk != 0) QUIL_POOL_IncreaseRefCnt(blk);
    frame->nFrameId = in.nFrameId;
    frame->nUserTag = in.nUserTag;
    frame->pUserData = in.pUserData;
    frame->nOriginalWidth = f.u32Width;
    frame->nOriginalHeight = f.u32Height;
    frame->nInputWidth = static_cast<uint32_t>(m_stEngine.nInputWidth);
    frame->nInputHeight = static_cast<uint32_t>(m_stEngine.nInputHeight);
    frame->enImgFormat = static_cast<uint32_t>(f.enImgFormat);
    // Copies the descriptor with its addresses and strides, not the image.
    std::memcpy(&frame->stFrame, &f, sizeof f);
    frame->pOwner = this;
    // The dump reads the frame before it is queued: once queued, the stage may give the frame
    // (and the caller its blocks) back at any time.
    if (nDumpSrcImage != 0) {
        char name[96];
        std::snprintf(name, sizeof name, "src_%dx%d_%lld.yuv", static_cast<int>(f.u32Width), static_cast<int>(f.u32Height),
                      static_cast<long long>(in.nFrameId));
        DumpCardImage(name, f.u64PhyAddr[0], f.u32FrameSize);
    }
    // After a return of 0 the frame belongs to the stage and may already be deleted, so nothing
    // below may touch it in that case.
    const int32_t status = PushFrame(frame, timeout_ms);
    // Refused or timed out: the frame never entered the stage, so its references and memory are
    // given back here and no result follows.
    if (status != 0) {
        DropPoolRefs(*frame);
        ReleaseFrame(frame);
    }
    Elapsed(m_kind == DecodeKind::kFace ? "face sendFrame" : "hvcp sendFrame", t0);
    return status;
}

// Stage step for one frame. A return of 0 leaves the frame for the stage to release; 2 means that
// the frame was passed on and is released by the code that finishes it. Each detection frame gets
// exactly one queued result, also when a step fails.
int CDetectPipeline::ProcessFrame(CSkelFrame* base) {
    auto* frame = dynamic_cast<CSkelDetFrame*>(base);
    // There is no detection frame to answer, so this only wakes the threads waiting on the result
    // queue. The brief lock makes sure that none of them is between its test and its sleep.
    if (frame == nullptr) {
        {
            std::lock_guard<std::mutex> lock(mtxResults);
        }
        cvResults.notify_all();
        return 0;
    }
    if (m_stEngine.hEngine == nullptr) {
        // No model: the frame is still answered, so that Stop ends.
        DropPoolRefs(*frame);
        QueueResult(NewResult(*frame, m_kind != DecodeKind::kFace));
        return 0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Made before the run, so that a failing step has an empty result to queue. Face results are
    // made without the user tag here.
    QUIL_SKEL_RESULT_T* result = NewResult(*frame, m_kind != DecodeKind::kFace);
    // With a post pool, runs may overlap and results must be put back in order. The rest of this
    // method handles a frame from start to end on the stage thread, where the order comes by
    // itself.
    if (m_stEngine.pPostPool != nullptr) return ProcessOrdered(frame, result, t0);
    ZV_VIDEO_FRAME_T input{};
    const auto tp = std::chrono::steady_clock::now();
    int32_t rc = PreProcess(m_stEngine, *frame, input);
    Elapsed(m_kind == DecodeKind::kFace ? "face PreProcess" : "Hvcp PreProcess", tp);
    uint32_t set = 0;
    if (rc == 0) {
        if (nDumpBodyImage != 0) {
            char name[96];
            std::snprintf(name, sizeof name, m_kind == DecodeKind::kFace ? "face_%dx%d_%lld.yuv" : "body_%dx%d_%lld.yuv",
                          m_stEngine.nInputWidth, m_stEngine.nInputHeight, static_cast<long long>(frame->nFrameId));
            DumpCardImage(name, input.u64PhyAddr[0], input.u32FrameSize);
        }
        const auto tr = std::chrono::steady_clock::now();
        rc = RunEngine(m_stEngine, input, set);
        Elapsed(m_kind == DecodeKind::kFace ? "Face RunEngine" : "Hvcp RunEngine", tr);
    }
    // Dropped only after the run, because the model may read the caller's blocks directly when no
    // resize was needed.
    DropPoolRefs(*frame);
    if (rc != 0 || result == nullptr) {
        // A failed run has freed its set already; a failed PreProcess took none.
        if (rc == 0) SetOutputSetState(m_stEngine, set, 0);
        QueueResult(result);
        return 0;
    }
    if (m_stEngine.pPostPool != nullptr) {
        try {
            (void)m_stEngine.pPostPool->enqueue([this, frame, result, set, t0] {
                PostProcessHandler(frame, result, set, false);
                Elapsed("processFrame", t0);
            });
            return 2;
        } catch (const std::exception&) {
            // The pool is stopping: decode here.
        }
    }
    // Inline: the handler leaves the frame alone, and the 0 returned below lets the stage release
    // it.
    PostProcessHandler(frame, result, set, true);
    Elapsed("processFrame", t0);
    return 0;
}

// Prepares a frame on the stage thread and passes the model run to the run pool. Runs can end in
// any order; the ticket restores the order of arrival when the results are queued.
int CDetectPipeline::ProcessOrdered(CSkelDetFrame* frame, QUIL_SKEL_RESULT_T* result,
                                    std::chrono::steady_clock::time_point t0) {
    // Each ticket taken must reach HandOverInOrder once, on failure too. A missing one would hold
    // back the results of all later frames.
    const uint64_t ticket = m_stEngine.nNextTicket++;
    ZV_VIDEO_FRAME_T input{};
    const auto tp = std::chrono::steady_clock::now();
    // The model-input frame is read by at most one run at a time: a crop-resize into it waits
    // for the run before.
    const bool resized = NeedsModelInput(m_stEngine, frame->stFrame);
    // The claim is held until the run has read the model-input frame. A frame the model can read
    // directly needs no claim and does not wait.
    const bool claimed = resized && ClaimModelInput(m_stEngine);
    // A refused claim counts as a failed run: preprocessing is skipped and the frame leaves with
    // an empty result.
    int32_t rc = resized && !claimed ? kErrRunFail : 0;
    if (rc == 0) rc = PreProcess(m_stEngine, *frame, input);
    Elapsed(m_kind == DecodeKind::kFace ? "face PreProcess" : "Hvcp PreProcess", tp);
    int64_t set = -1;
    if (rc == 0 && result != nullptr) {
        if (nDumpBodyImage != 0) {
            char name[96];
            std::snprintf(name, sizeof name, m_kind == DecodeKind::kFace ? "face_%dx%d_%lld.yuv" : "body_%dx%d_%lld.yuv",
                          m_stEngine.nInputWidth, m_stEngine.nInputHeight, static_cast<long long>(frame->nFrameId));
            DumpCardImage(name, input.u64PhyAddr[0], input.u32FrameSize);
        }
        // The set stays taken until its outputs are decoded or its run fails. A negative value
        // means that none was obtained.
        set = AcquireOutputSet(m_stEngine);
        if (set < 0) QUIL_LOG(spdlog::level::err, kTag, "ZV_ENGINE_RunSync failed.");
    }
    if (set < 0) {
        // No run: the frame's empty result still leaves after the results of earlier frames.
        if (claimed) ReleaseModelInput(m_stEngine);
        DropPoolRefs(*frame);
        // The task holds just the result and not the frame, so returning 0 can leave the frame to
        // the stage although the task may run later.
        HandOverInOrder(ticket, [this, result] { QueueResult(result); });
        return 0;
    }
    const auto index = static_cast<uint32_t>(set);
    if (m_stEngine.pRunPool != nullptr) {
        try {
            (void)m_stEngine.pRunPool->enqueue([this, frame, result, input, index, claimed, ticket, t0] {
                RunAndHandOver(frame, result, input, index, claimed, ticket, t0);
            });
            return 2;
        } catch (const std::exception&) {
            // The pool is stopping: run here.
        }
    }
    // A throwing enqueue has queued nothing, so running here does not process the frame twice. The
    // return is still 2, because RunAndHandOver arranges the release of the frame in either case.
    RunAndHandOver(frame, result, input, index, claimed, ticket, t0);
    return 2;
}

// Runs the model on the set reserved for this frame, then queues the decoding or, after a failure,
// the empty result under the frame's ticket. It runs on a run-pool worker, or on the stage thread
// as the fallback.
void CDetectPipeline::RunAndHandOver(CSkelDetFrame* frame, QUIL_SKEL_RESULT_T* result, const ZV_VIDEO_FRAME_T& input,
                                     uint32_t set, bool claimed, uint64_t ticket,
                                     std::chrono::steady_clock::time_point t0) {
    const auto tr = std::chrono::steady_clock::now();
    const int32_t rc = RunOnSet(m_stEngine, input, set);
    Elapsed(m_kind == DecodeKind::kFace ? "Face RunEngine" : "Hvcp RunEngine", tr);
    // Given back as soon as the run has ended, so the next crop-resize need not wait for this
    // frame's decoding.
    if (claimed) ReleaseModelInput(m_stEngine);
    DropPoolRefs(*frame);
    if (rc != 0) {
        // The failed run has freed its set.
        HandOverInOrder(ticket, [this, frame, result] {
            ReleaseFrame(frame);
            QueueResult(result);
        });
        return;
    }
    HandOverInOrder(ticket, [this, frame, result, set, t0] {
        PostProcessHandler(frame, result, set, false);
        Elapsed("processFrame", t0);
    });
}

// Holds tasks back until their ticket is next, then passes on as many as are ready. If ticket 5 is
// due and 6 comes first, 6 waits in the map; when 5 arrives, 5 and then 6 are queued and nNextPost
// becomes 7.
void CDetectPipeline::HandOverInOrder(uint64_t ticket, std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_stEngine.mtxOrder);
    m_stEngine.mapReady.emplace(ticket, std::move(task));
    // Queued under the lock: the one post worker then runs the tasks in ticket order.
    while (!m_stEngine.mapReady.empty() && m_stEngine.mapReady.begin()->first == m_stEngine.nNextPost) {
        // Shared ownership keeps the task reachable here after a failed enqueue, so the fallback
        // below can still run it.
        auto job = std::make_shared<std::function<void()>>(std::move(m_stEngine.mapReady.begin()->second));
        m_stEngine.mapReady.erase(m_stEngine.mapReady.begin());
        ++m_stEngine.nNextPost;
        bool queued = false;
        if (m_stEngine.pPostPool != nullptr) {
            try {
                (void)m_stEngine.pPostPool->enqueue([job] { (*job)(); });
                queued = true;
            } catch (const std::exception&) {
                // The pool is stopping: run here.
            }
        }
        // Runs with mtxOrder held, which keeps the order in the fallback too. A task must
        // therefore not call HandOverInOrder itself, as the mutex is not recursive.
        if (!queued) (*job)();
    }
}

// Copies the outputs of one set to the host and turns them into detections. The set must stay
// taken during the call, or another run could overwrite the outputs. Returns an empty list when
// the set does not exist, lacks host blocks or cannot be copied.
std::vector<QUIL_SKEL_DETECTION_T> CDetectPipeline::Decode(const CSkelDetFrame& frame, uint32_t set_index) {
    DecodeInput in{};
    in.kind = m_kind;
    in.grids = &m_stEngine.arrGrids;
    in.model_width = static_cast<uint32_t>(m_stEngine.nInputWidth);
    in.model_height = static_cast<uint32_t>(m_stEngine.nInputHeight);
    in.frame_width = frame.nOriginalWidth;
    in.frame_height = frame.nOriginalHeight;
    {
        std::lock_guard<std::mutex> lock(mtxParam);
        // Pushed in class id order, so the position in the list is the class id.
        for (uint32_t c = 0; c < ClassCount(); ++c) in.confidence.push_back(m_astClassFilter[c].fConfidence);
    }
    if (set_index >= m_stEngine.vecOutputSets.size()) return {};
    const auto& outs = m_stEngine.vecOutputSets[set_index];
    const auto& hosts = m_stEngine.vecHostSets[set_index];
    if (outs.empty() || hosts.size() < outs.size()) return {};
    // The set's outputs lie at the same offsets of one card and one host block: one copy. It
    // lands through the block's mapping: a copy to a host physical address first has the
    // runtime look the range up in the memory-buffer driver, a round trip of its own per frame.
    if (hosts[0].pVirAddr != nullptr) {
        // Spans from the start of the first output to the end of the last, gaps included. With the
        // first at 0x1000 and the last at 0x5000 of size 0x800, this is 0x4800 bytes. It relies on
        // the outputs being listed by rising address.
        const uint64_t bytes = outs.back().phyAddr + outs.back().nSize - outs[0].phyAddr;
        const quilError rc = quilrtMemcpy(hosts[0].pVirAddr,
                                          reinterpret_cast<const void*>(static_cast<uintptr_t>(outs[0].phyAddr)), bytes,
                                          QUIL_MEMCPY_DEVICE_TO_HOST);
        if (rc != 0) {
            // The host block still holds an earlier frame's outputs: none of it is decoded.
            QUIL_LOG(spdlog::level::err, kTag, "SKEL copy of the outputs to the host failed ({:#x}), frame {} has no objects",
                     static_cast<uint32_t>(rc), frame.nFrameId);
            return {};
        }
    }
    for (size_t k = 0; k < outs.size(); ++k) in.outputs.push_back(static_cast<const float*>(hosts[k].pVirAddr));
    return DecodeDetections(in);
}

// Returns 1 to drop a box and 0 to keep it. The count is the number of boxes of this class already
// kept for the frame. The caller holds mtxParam, since both the parameters and m_astClassFilter
// change under it.
int32_t CDetectPipeline::FilterClassTarget(uint32_t class_id, const QUIL_SKEL_ANALYSIS_PARAM_T& param,
                                           const QUIL_SKEL_RECT_T& box, uint32_t count) {
    if (class_id >= ClassCount()) return 1;
    const QUIL_SKEL_ROI_CONFIG_T& roi = param.stDetectRoi;
    // The whole box has to lie in the region, edges included. With a region from x 100 and width
    // 200, a box from 120 to 300 stays and one from 120 to 301 is dropped.
    if (roi.bEnable != 0) {
        const QUIL_SKEL_RECT_T& r = roi.stRect;
        if (!(Inside(box.fX, r.fX, r.fW) && Inside(box.fX + box.fW, r.fX, r.fW) && Inside(box.fY, r.fY, r.fH) &&
              Inside(box.fY + box.fH, r.fY, r.fH)))
            return 1;
    }
    const QUIL_SKEL_CLASS_FILTER_T& f = m_astClassFilter[class_id];
    if (box.fW < static_cast<float>(f.nMinWidth) || box.fH < static_cast<float>(f.nMinHeight)) return 1;
    // Faces and bodies use the body limit. Vehicles and plates share one limit value but are
    // counted apart: a limit of 10 allows 10 vehicles and also 10 plates.
    uint32_t limit = param.nBodyMaxTargetCount;
    if (m_kind == DecodeKind::kHvcp && (class_id == 1 || class_id == 3)) limit = param.nVehicleMaxTargetCount;
    if (m_kind == DecodeKind::kHvcp && class_id == 2) limit = param.nCycleMaxTargetCount;
    // A limit of 0 means no limit. Otherwise the first boxes in candidate order are kept, and
    // later ones are dropped.
    if (limit != 0 && count >= limit) return 1;
    return 0;
}

// Last step of a frame: decodes, tracks, filters, fills the result and queues it. With inline_run
// false it also releases the frame; with true the stage does that. The result must not be null.
void CDetectPipeline::PostProcessHandler(CSkelDetFrame* frame, QUIL_SKEL_RESULT_T* result, uint32_t set_index,
                                         bool inline_run) {
    const auto td = std::chrono::steady_clock::now();
    std::vector<QUIL_SKEL_DETECTION_T> detections = Decode(*frame, set_index);
    // The detections are now held in their own list, so the set can serve another run while
    // tracking and filtering go on.
    SetOutputSetState(m_stEngine, set_index, 0);
    Elapsed(m_kind == DecodeKind::kFace ? "FacePostProcess" : "Hvcp PostProcess", td);

    // Read once, so that a SetConfig in the middle cannot make parts of this method disagree about
    // tracking.
    uint32_t track_enable = 0;
    {
        std::lock_guard<std::mutex> lock(mtxParam);
        track_enable = stParam.nTrackEnable;
    }
    // The objects in their order with their classes; the filters run on them below.
    std::vector<std::pair<uint32_t, QUIL_SKEL_OBJECT_ITEM_T>> candidates;
    if (track_enable != 0 && pTracker != nullptr) {
        const auto tt = std::chrono::steady_clock::now();
        // Frames reach this call in ticket order through the single post worker, so the tracker
        // sees them in sequence.
        const TrackResult tracks = pTracker->Update(frame->nUserTag, frame->nFrameId, detections);
        Elapsed(m_kind == DecodeKind::kFace ? "face tracker" : "hvcp tracker", tt);
        for (const auto& [class_id, list] : tracks) {
            if (m_kind == DecodeKind::kFace && class_id != 0) continue;
            for (const CTrack& t : list) {
                // Lost tracks have no current box to report and stay inside the tracker.
                if (t.eState == TRACK_STATE_LOST) continue;
                QUIL_SKEL_OBJECT_ITEM_T item{};
                item.pstrObjectCategory = CategoryOf(m_kind, class_id);
                item.stRect = {t.vecDetBox[0], t.vecDetBox[1], t.vecDetBox[2], t.vecDetBox[3]};
                item.nFrameId = t.nFrameId;
                item.nTrackId = t.nTrackId;
                // Maps the tracker's state to the result's numbers: new is 0, tracked is 1 and any
                // other state that gets here is 2.
                item.eTrackState = t.eState == TRACK_STATE_NEW ? 0 : t.eState == TRACK_STATE_TRACKED ? 1 : 2;
                item.fConfidence = t.fScore;
                candidates.emplace_back(class_id, item);
            }
        }
    } else {
        for (const QUIL_SKEL_DETECTION_T& d : detections) {
            // Zeroed first, so an untracked item has track id 0; its state is then set to 1, the
            // same number as a tracked one.
            QUIL_SKEL_OBJECT_ITEM_T item{};
            item.pstrObjectCategory = CategoryOf(m_kind, d.nClassId);
            item.stRect = {d.fX, d.fY, d.fW, d.fH};
            item.eTrackState = 1;
            item.nFrameId = frame->nFrameId;
            item.fConfidence = d.fScore;
            candidates.emplace_back(d.nClassId, item);
        }
    }
    const auto to = std::chrono::steady_clock::now();
    std::vector<QUIL_SKEL_OBJECT_ITEM_T> items;
    std::array<uint32_t, 4> counts{};
    {
        // One hold of the lock for the frame: the parameters and class filters change with SetConfig.
        std::lock_guard<std::mutex> lock(mtxParam);
        for (const auto& [class_id, item] : candidates) {
            // A box that is dropped does not use up its class limit. The filter refuses class ids
            // from ClassCount up, so such an id never reaches the counter below.
            if (FilterClassTarget(class_id, stParam, item.stRect, class_id < 4 ? counts[class_id] : 0) != 0) continue;
            ++counts[class_id];
            items.push_back(item);
        }
    }
    if (m_kind == DecodeKind::kHvcp && track_enable == 0) Elapsed("hvcpOutObject", to);
    // With nothing kept the array stays null and the size 0, and the frame is still answered.
    if (!items.empty()) {
        result->pstObjectItems = new (std::nothrow) QUIL_SKEL_OBJECT_ITEM_T[items.size()];
        if (result->pstObjectItems == nullptr) {
            // The objects are lost but the result goes out all the same, because the frame must be
            // counted as answered.
            QUIL_LOG(spdlog::level::err, kTag, "SKEL alloc Object Item fail");
        } else {
            std::copy(items.begin(), items.end(), result->pstObjectItems);
            // Set only once the array exists and is filled, so the size never promises items that
            // are not there.
            result->nObjectSize = static_cast<uint32_t>(items.size());
        }
    }
    if (!inline_run) ReleaseFrame(frame);
    // Must come last for the result: once queued, another thread may take it and free it.
    QueueResult(result);
}

}  // namespace quil::skel
