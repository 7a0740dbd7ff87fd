#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "detection_decoder.hpp"
#include "quil_npu_api.h"
#include "quil_skel_type.h"
#include "skel_init.hpp"
#include "skel_param.hpp"
#include "stage.hpp"
#include "tracker.hpp"

class dma_buffer;

namespace quil::skel {

// Pixel formats the pipelines name (values of ZV_IMG_FORMAT_E).
constexpr ZV_IMG_FORMAT_E kFormatYuv400 = ZV_FORMAT_YUV400;
constexpr ZV_IMG_FORMAT_E kFormatNv12 = ZV_FORMAT_YUV420_SEMIPLANAR;
constexpr ZV_IMG_FORMAT_E kFormatNv21 = ZV_FORMAT_YUV420_SEMIPLANAR_VU;

// Bytes of a model-input image: YUV400, NV12, NV21, RGB888, BGR888, ARGB8888 and RGBA8888; 0, with
// a line on standard error, for any other format (a pipeline refuses it with 0x80140114).
uint32_t ModelInputSize(ZV_IMG_FORMAT_E format, uint32_t w, uint32_t h);

// Error codes of the pipelines beside the interface's.
constexpr int32_t kErrRunFail = static_cast<int32_t>(0x80140104);
constexpr int32_t kErrNoResult = static_cast<int32_t>(0x80140122);
constexpr int32_t kErrBusy = static_cast<int32_t>(0x80140123);
constexpr int32_t kErrTimeout = static_cast<int32_t>(0x80140127);

// The handle record: one per pipeline; its address is the QUIL_SKEL_HANDLE value.
struct SKEL_HANDLE_RECORD_T {
    int32_t nDeviceId = 0;
    SKEL_MODEL_PATHS_T stModelPaths;
    void* pSelf = nullptr;
    QUIL_SKEL_ANALYSIS_PARAM_T stParam;
    QUIL_SKEL_RESULT_CALLBACK_FUNC pfnResultCallback = nullptr;
    void* pUserData = nullptr;
    uint64_t nAcceptedFrames = 0;
    uint64_t nDeliveredResults = 0;
};

// A host copy buffer of one model output.
struct SKEL_HOST_BUF_T {
    dma_buffer* pBuffer = nullptr;
    uint64_t nPhyAddr = 0;
    void* pVirAddr = nullptr;
};

// One loaded model of a pipeline.
struct SKEL_ENGINE_T {
    ZV_ENGINE_HANDLE hEngine = nullptr;
    int32_t nModelType = 0;
    ZV_ENGINE_IO_T stIO{};
    ZV_ENGINE_IO_INFO_T* pIOInfo = nullptr;
    int32_t nInputHeight = 0;
    int32_t nInputWidth = 0;
    std::vector<std::vector<SKEL_GRID_T>> arrGrids;
    ZV_IMG_FORMAT_E nInputFormat = kFormatNv12;
    ZV_VIDEO_FRAME_T* pInputFrame = nullptr;
    std::mutex mtxSets;  // guards vecSetBusy, nInputFrameRuns
    std::condition_variable cvSets;
    bool bStopping = false;  // under mtxSets: teardown ends waits for a set or the model input
    uint32_t nInputFrameRuns = 0;  // runs reading pInputFrame (at most one)
    int32_t nPostThreads = 0;
    CThreadPool* pPostPool = nullptr;
    // Runs of several frames at once (three sets or more): the next run is on the link while
    // the card runs the previous one.
    int32_t nRunThreads = 0;
    CThreadPool* pRunPool = nullptr;
    // Frames go to the post pool in their stage order, whichever run ends first.
    uint64_t nNextTicket = 0;  // stage thread only
    std::mutex mtxOrder;  // guards nNextPost, mapReady
    uint64_t nNextPost = 0;
    std::map<uint64_t, std::function<void()>> mapReady;
    std::vector<std::vector<ZV_ENGINE_IO_BUFFER_T>> vecOutputSets;
    std::vector<std::vector<SKEL_HOST_BUF_T>> vecHostSets;
    std::vector<int32_t> vecSetBusy;
};

// The crop-resize of a card frame into the model input on one image engine (0 VPP, 1 TDP,
// 2 VGP). The built-in one is the image-processing proxy's crop-resize (skel_resizer.cpp); tests
// plug in their own.
class IFrameResizer {
public:
    virtual ~IFrameResizer() = default;
    virtual int32_t CropResize(uint32_t engine, const ZV_VIDEO_FRAME_T& src, ZV_VIDEO_FRAME_T& dst) = 0;
};
IFrameResizer& DefaultFrameResizer();
// Process-wide resizer; null restores the built-in one.
void SetFrameResizer(IFrameResizer* resizer);
IFrameResizer& GetFrameResizer();

// The frame holder queued by the pipelines.
class CSkelDetFrame : public CSkelFrame {
public:
    uint64_t nFrameId = 0;
    uint32_t nUserTag = 0;
    uint32_t nOriginalWidth = 0;
    uint32_t nOriginalHeight = 0;
    uint32_t nInputWidth = 0;
    uint32_t nInputHeight = 0;
    uint32_t enImgFormat = 0;
    void* pUserData = nullptr;
    ZV_VIDEO_FRAME_T stFrame{};
};

// Frees a result record and everything it points to (object items, attachments, cache list).
void FreeResultRecord(QUIL_SKEL_RESULT_T* result);
// Release function of every pipeline result. It frees the record without reaching the pipeline,
// so a result that its caller releases after the pipeline is gone is still freed.
void impl_mem_callback(uint64_t address, void* context, uint64_t memType);

// Pipeline base: parameter block, frame admission, result queue and result thread, and the
// model engine operations.
class CSKEL : public CStage, public IFrameRelease {
public:
    CSKEL(const SKEL_HANDLE_RECORD_T& handle, const std::string& stage_name);
    ~CSKEL() override;

    // stage
    void WaitEmpty() override { WaitDone(-1); }

    // engine
    virtual int32_t CreateEngine(const std::string& model_path, std::pair<int32_t, int32_t>& input_size,
                                 SKEL_ENGINE_T& engine, const std::string& engine_name, DecodeKind kind);
    virtual int32_t CreateGridStride(SKEL_ENGINE_T& engine);
    virtual int32_t RunEngine(SKEL_ENGINE_T& engine, const ZV_VIDEO_FRAME_T& input, uint32_t& set_index);
    // One synchronous run into a set already taken, on an IO record of its own (runs of other
    // sets may go on at the same time); a failed run frees the set.
    int32_t RunOnSet(SKEL_ENGINE_T& engine, const ZV_VIDEO_FRAME_T& input, uint32_t set_index);
    virtual int32_t WarmUpEngine(SKEL_ENGINE_T& engine);
    virtual int32_t PreProcess(SKEL_ENGINE_T& engine, const CSkelDetFrame& frame, ZV_VIDEO_FRAME_T& out);
    virtual int32_t CreatePostPool(SKEL_ENGINE_T& engine, int32_t threads, const std::string& name);
    // The run pool, only beside a post pool and with three sets or more.
    int32_t CreateRunPool(SKEL_ENGINE_T& engine, int32_t threads, const std::string& name);
    // True when PreProcess of the frame crop-resizes into the engine's model-input frame.
    static bool NeedsModelInput(const SKEL_ENGINE_T& engine, const ZV_VIDEO_FRAME_T& src);
    // Waits until no run reads the model-input frame and takes it; false on teardown or when
    // it stays taken past the bound.
    bool ClaimModelInput(SKEL_ENGINE_T& engine);
    void ReleaseModelInput(SKEL_ENGINE_T& engine);
    // -1 when no set came free in time or the engine is being torn down.
    virtual int64_t AcquireOutputSet(SKEL_ENGINE_T& engine);
    virtual int32_t SetOutputSetState(SKEL_ENGINE_T& engine, uint32_t index, int32_t state);
    int32_t CheckModelVNpu(const std::string& model_path, int32_t model_type, uint32_t npu_type, uint32_t& mask);
    int32_t GetCvIntfType(const char* name, uint32_t& choice);
    // Frees every buffer and the handle of an engine (the post pool first); safe on an empty one.
    void DestroyEngine(SKEL_ENGINE_T& engine);

    // pipeline
    virtual int32_t Create() { return 0; }
    virtual void Destroy();
    virtual bool IsAllDone();
    virtual bool IsFull();
    virtual int32_t PushFrame(CSkelDetFrame* frame, int32_t timeout_ms);
    virtual bool WaitDone(int32_t timeout_ms);
    virtual int32_t SendFrame(const QUIL_SKEL_FRAME_T& frame, int32_t timeout_ms);
    virtual void ResultThread();
    virtual int32_t RegisterResultCallback(QUIL_SKEL_RESULT_CALLBACK_FUNC callback, void* user_data);
    virtual int32_t GetResult(QUIL_SKEL_RESULT_T** result, int32_t timeout_ms);
    virtual QUIL_SKEL_ANALYSIS_PARAM_T GetConfig();
    virtual int32_t SetConfig(const QUIL_SKEL_ANALYSIS_PARAM_T& param);
    virtual int32_t ApplyConfig() { return 0; }
    void ReleaseFrame(CSkelFrame* frame) override;
    virtual void ImplMemCallback(QUIL_SKEL_RESULT_T* result, uint64_t memType);

    // Teardown begins: senders waiting for room give up.
    void BeginStop();
    QUIL_SKEL_HANDLE Handle() const { return hHandle; }
    uint64_t AcceptedFrames();
    uint64_t AnsweredFrames();

protected:
    // A frame the worker cannot process: answered with an empty result.
    void RejectFrame(CSkelFrame* frame) override;
    // Allocates a zeroed result for the frame and registers it for release; null without memory.
    QUIL_SKEL_RESULT_T* NewResult(const CSkelDetFrame& frame, bool with_tag);
    // Queues a result (a null one too) and counts the frame as answered.
    void QueueResult(QUIL_SKEL_RESULT_T* result);
    void DropPoolRefs(const CSkelDetFrame& frame);
    uint32_t FrameDepth();
    // Counts a result handed to the caller and wakes a sender waiting for room.
    void CountDelivered();
    void Elapsed(const char* name, std::chrono::steady_clock::time_point since);
    void DumpCardImage(const char* file, uint64_t card_addr, uint32_t size);

    std::mutex mtxParam;  // guards stParam, pfnResultCallback, pUserData
    int32_t nDeviceId;
    SKEL_MODEL_PATHS_T stModelPaths;
    QUIL_SKEL_HANDLE hHandle;
    QUIL_SKEL_ANALYSIS_PARAM_T stParam;
    QUIL_SKEL_RESULT_CALLBACK_FUNC pfnResultCallback = nullptr;
    void* pUserData = nullptr;
    uint64_t nAcceptedFrames = 0;
    uint64_t nDeliveredResults = 0;
    uint64_t nAnsweredFrames = 0;  // results queued or delivered; Stop waits for these
    std::deque<QUIL_SKEL_RESULT_T*> qResults;
    std::mutex mtxResults;  // guards qResults, bClosed
    std::condition_variable cvResults;
    std::mutex mtxCount;  // guards the counters
    std::condition_variable cvRoom;  // with mtxCount: a result was delivered, or teardown began
    std::atomic<uint32_t> bResultThreadRun{0};
    bool bClosed = false;
    std::atomic<bool> bStopping{false};
    std::unique_ptr<std::thread> pResultThread;
    std::mutex mtxResultThread;  // guards pResultThread
    int32_t nDumpSrcImage = 0;
    int32_t nDumpBodyImage = 0;
    int32_t nDumpPoseImage = 0;
    CMultiClassTracker* pTracker = nullptr;
    uint32_t nCscIntfType = 2;
    uint32_t nResizeIntfType = 2;
};

// The detection pipelines: body, vehicle, cycle and plate (CHVCP) and face (CFACE). They share
// every step; the kind selects models, classes, thresholds and texts.
class CDetectPipeline : public CSKEL {
public:
    CDetectPipeline(const SKEL_HANDLE_RECORD_T& handle, DecodeKind kind);
    ~CDetectPipeline() override;

    int32_t Create() override;
    void Destroy() override;
    int32_t SendFrame(const QUIL_SKEL_FRAME_T& frame, int32_t timeout_ms) override;
    int ProcessFrame(CSkelFrame* frame) override;
    int32_t ApplyConfig() override;
    virtual void PostProcessHandler(CSkelDetFrame* frame, QUIL_SKEL_RESULT_T* result, uint32_t set_index,
                                    bool inline_run);
    // 0 keeps the object.
    virtual int32_t FilterClassTarget(uint32_t class_id, const QUIL_SKEL_ANALYSIS_PARAM_T& param,
                                      const QUIL_SKEL_RECT_T& box, uint32_t count);

    const SKEL_ENGINE_T& Engine() const { return m_stEngine; }
    size_t OutputSetCount() const { return m_stEngine.vecOutputSets.size(); }
    bool HasPostPool() const { return m_stEngine.pPostPool != nullptr; }

protected:
    std::vector<QUIL_SKEL_DETECTION_T> Decode(const CSkelDetFrame& frame, uint32_t set_index);
    // With a post pool: the frame's run (on the run pool when there is one) and its
    // post-processing, handed over in stage order. 2: the frame is kept; 0: answered already.
    int ProcessOrdered(CSkelDetFrame* frame, QUIL_SKEL_RESULT_T* result, std::chrono::steady_clock::time_point t0);
    void RunAndHandOver(CSkelDetFrame* frame, QUIL_SKEL_RESULT_T* result, const ZV_VIDEO_FRAME_T& input, uint32_t set,
                        bool claimed, uint64_t ticket, std::chrono::steady_clock::time_point t0);
    // Queues the task of ticket `ticket` on the post pool once every earlier ticket's task is.
    void HandOverInOrder(uint64_t ticket, std::function<void()> task);
    const char* Tag() const { return m_kind == DecodeKind::kFace ? "face" : "hvcp"; }
    uint32_t ClassCount() const { return m_kind == DecodeKind::kFace ? 1 : 4; }

    DecodeKind m_kind;
    SKEL_ENGINE_T m_stEngine;
    std::array<QUIL_SKEL_CLASS_FILTER_T, 4> m_astClassFilter{};
};

class CHVCP : public CDetectPipeline {
public:
    explicit CHVCP(const SKEL_HANDLE_RECORD_T& handle) : CDetectPipeline(handle, DecodeKind::kHvcp) {}
};

class CFACE : public CDetectPipeline {
public:
    explicit CFACE(const SKEL_HANDLE_RECORD_T& handle) : CDetectPipeline(handle, DecodeKind::kFace) {}
};

// Category text of a class of a pipeline kind.
const char* CategoryOf(DecodeKind kind, uint32_t class_id);

}  // namespace quil::skel
