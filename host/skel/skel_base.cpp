// Pipeline base: parameter block, frame admission against the in-flight limit, the result queue
// with its two ways out (GetResult, or the result thread and a callback) and the teardown.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "logger.hpp"
#include "mem_mgr.hpp"
#include "quil_rt_api.h"
#include "quil_sys_api.h"
#include "skel_pipeline.hpp"

namespace quil::skel {
namespace {

constexpr const char* kTag = "SKEL";
// Longest wait of a sender for room before it looks at the depth again.
constexpr auto kRoomSlice = std::chrono::milliseconds(100);

}  // namespace

// Frees a record with all it owns. The release call must match how each part was allocated: the
// attachment data and pstCacheList go through free, the arrays and the record itself through
// delete. A null record is ignored, and a null object array skips the loop whatever nObjectSize
// says.
void FreeResultRecord(QUIL_SKEL_RESULT_T* result) {
    if (result == nullptr) return;
    for (uint32_t i = 0; result->pstObjectItems != nullptr && i < result->nObjectSize; ++i) {
        QUIL_SKEL_OBJECT_ITEM_T& item = result->pstObjectItems[i];
        delete[] static_cast<uint8_t*>(item.pFaceAttachment);
        if (item.pstFaceAttachments != nullptr) {
            for (uint32_t k = 0; k < item.nFaceAttachmentCount; ++k) std::free(item.pstFaceAttachments[k].pData);
            delete[] item.pstFaceAttachments;
        }
        delete[] static_cast<uint8_t*>(item.pAttachment);
    }
    delete[] result->pstObjectItems;
    std::free(result->pstCacheList);
    delete result;
}

// Release hook that NewResult registers with the memory manager for each record. The context is
// the pipeline that made the record; without it, or with a memory type other than the 0 used at
// registration, the record is logged and not freed.
void impl_mem_callback(uint64_t address, void* context, uint64_t memType) {
    if (context == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL instance lose, will memory leak!");
        return;
    }
    if (memType != 0) {
        QUIL_LOG(spdlog::level::err, kTag, "SKEL Release invalid memory type: {}", memType);
        return;
    }
    FreeResultRecord(reinterpret_cast<QUIL_SKEL_RESULT_T*>(static_cast<uintptr_t>(address)));
}

CSKEL::CSKEL(const SKEL_HANDLE_RECORD_T& handle, const std::string& stage_name)
    : CStage(stage_name, handle.nDeviceId),
      nDeviceId(handle.nDeviceId),
      stModelPaths(handle.stModelPaths),
      hHandle(handle.pSelf),
      stParam(handle.stParam),
      pfnResultCallback(handle.pfnResultCallback),
      pUserData(handle.pUserData),
      nAcceptedFrames(handle.nAcceptedFrames),
      nDeliveredResults(handle.nDeliveredResults) {}

// Destroy leaves pTracker null and the thread pointer empty, so after it this destructor has
// nothing left to join or delete.
CSKEL::~CSKEL() {
    // Destroy ran before; a pipeline deleted after a failed Create has no thread.
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(mtxResultThread);
        thread = std::move(pResultThread);
    }
    if (thread) {
        bResultThreadRun = 0;
        {
            // Taking and dropping the lock closes a gap: the thread may have tested its wait
            // condition just before the flag changed and not be asleep yet. Once the lock has been
            // ours, it either sleeps and gets the notify or sees the flag.
            std::lock_guard<std::mutex> lock(mtxResults);
        }
        cvResults.notify_all();
        thread->join();
    }
    delete pTracker;
}

void CSKEL::ImplMemCallback(QUIL_SKEL_RESULT_T* result, uint64_t memType) {
    impl_mem_callback(reinterpret_cast<uint64_t>(result), this, memType);
}

void CSKEL::ReleaseFrame(CSkelFrame* frame) { delete frame; }

uint64_t CSKEL::AcceptedFrames() {
    std::lock_guard<std::mutex> lock(mtxCount);
    return nAcceptedFrames;
}

uint64_t CSKEL::AnsweredFrames() {
    std::lock_guard<std::mutex> lock(mtxCount);
    return nAnsweredFrames;
}

// A configured depth of 0 counts as 1, otherwise no frame could ever be admitted.
uint32_t CSKEL::FrameDepth() {
    std::lock_guard<std::mutex> lock(mtxParam);
    return stParam.nFrameDepth == 0 ? 1 : stParam.nFrameDepth;
}

// In flight means accepted but not yet delivered. With depth 3, 7 accepted and 4 delivered the
// test is 7 >= 7, so the pipeline is full; one more delivery makes it 7 >= 8 and there is room.
// The depth is read first so that mtxParam and mtxCount are not held together.
bool CSKEL::IsFull() {
    const uint32_t depth = FrameDepth();
    std::lock_guard<std::mutex> lock(mtxCount);
    return nAcceptedFrames >= nDeliveredResults + depth;
}

// Makes senders blocked in PushFrame give up with kErrBusy. The flag changes under mtxCount, so a
// sender cannot miss it between its test and its wait.
void CSKEL::BeginStop() {
    {
        std::lock_guard<std::mutex> lock(mtxCount);
        bStopping = true;
    }
    cvRoom.notify_all();
}

// Gives one in-flight place back and wakes the senders waiting for it in PushFrame.
void CSKEL::CountDelivered() {
    {
        std::lock_guard<std::mutex> lock(mtxCount);
        ++nDeliveredResults;
    }
    cvRoom.notify_all();
}

// Done means that the stage has no input left and each accepted frame has its answer in the result
// queue. Answers nobody has fetched yet do not hold this up, because QueueResult counts them and
// not the delivery.
bool CSKEL::IsAllDone() {
    if (!IsEmpty()) return false;
    std::lock_guard<std::mutex> lock(mtxCount);
    return nAnsweredFrames >= nAcceptedFrames;
}

// Admits a frame and passes it to the stage. Timeout 0 tries once, a positive one waits that many
// milliseconds, a negative one waits until there is room or BeginStop was called. On any nonzero
// return the frame still belongs to the caller.
int32_t CSKEL::PushFrame(CSkelDetFrame* frame, int32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        const uint32_t depth = FrameDepth();
        std::unique_lock<std::mutex> lock(mtxCount);
        if (nAcceptedFrames < nDeliveredResults + depth) {
            // Counted before the stage sees it, so that its answer never precedes its admission.
            ++nAcceptedFrames;
            break;
        }
        if (timeout_ms == 0 || bStopping) return kErrBusy;
        if (timeout_ms > 0 && std::chrono::steady_clock::now() >= deadline) return kErrTimeout;
        // Woken by a delivery or by teardown; the slice bound also sees a depth raised by SetConfig.
        auto until = std::chrono::steady_clock::now() + kRoomSlice;
        // The last slice is cut to the deadline: with a timeout of 250 ms and no wake-up the waits
        // are 100, 100 and 50 ms.
        if (timeout_ms > 0 && deadline < until) until = deadline;
        cvRoom.wait_until(lock, until);
    }
    // The stage did not take the frame, so its admission is undone; otherwise IsAllDone would wait
    // for an answer that never comes.
    if (!Push(frame)) {
        std::lock_guard<std::mutex> lock(mtxCount);
        --nAcceptedFrames;
        return kErrBusy;
    }
    return 0;
}

// Polls every 10 ms. A negative timeout waits without limit, and 0 tests once and returns at once.
bool CSKEL::WaitDone(int32_t timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    while (!IsAllDone()) {
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeout_ms))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int32_t CSKEL::SendFrame(const QUIL_SKEL_FRAME_T& /*frame*/, int32_t /*timeout_ms*/) { return 0; }

// Appends an answer and counts it in one hold of mtxResults, with mtxCount taken inside. Code that
// needs both locks must take them in this order, or the two can deadlock.
void CSKEL::QueueResult(QUIL_SKEL_RESULT_T* result) {
    {
        std::lock_guard<std::mutex> lock(mtxResults);
        qResults.push_back(result);
        std::lock_guard<std::mutex> count(mtxCount);
        ++nAnsweredFrames;
    }
    cvResults.notify_all();
}

// Makes an empty answer carrying the frame's identity and registers it with the memory manager,
// which later frees it through impl_mem_callback. Without with_tag the user tag stays zero.
// Returns null when memory runs out.
QUIL_SKEL_RESULT_T* CSKEL::NewResult(const CSkelDetFrame& frame, bool with_tag) {
    auto* result = new (std::nothrow) QUIL_SKEL_RESULT_T{};
    if (result == nullptr) return nullptr;
    result->nFrameId = frame.nFrameId;
    if (with_tag) result->nUserTag = frame.nUserTag;
    result->nOriginalWidth = frame.nOriginalWidth;
    result->nOriginalHeight = frame.nOriginalHeight;
    result->pUserData = frame.pUserData;
    CSingleton<CMemMgr>::GetInstance().RegisterMem(reinterpret_cast<uint64_t>(result), this, 0, impl_mem_callback);
    return result;
}

// Gives back the block references that SendFrame took. It must run exactly once per frame; a block
// id of 0 means that the plane has no pool block.
void CSKEL::DropPoolRefs(const CSkelDetFrame& frame) {
    for (uint32_t blk : frame.stFrame.u32BlkId)
        if (blk != 0) QUIL_POOL_DecreaseRefCnt(blk);
}

// A detection frame that is turned away still gets an empty result, so the answered count catches
// up with the accepted count. The result copies its fields from the frame and is therefore made
// before the release.
void CSKEL::RejectFrame(CSkelFrame* frame) {
    auto* det = dynamic_cast<CSkelDetFrame*>(frame);
    if (det == nullptr) {
        CStage::RejectFrame(frame);
        return;
    }
    DropPoolRefs(*det);
    QueueResult(NewResult(*det, true));
    ReleaseFrame(det);
}

void CSKEL::Elapsed(const char* name, std::chrono::steady_clock::time_point since) {
    if (!m_elapsed.Enabled()) return;
    m_elapsed.Record(name, static_cast<uint64_t>(
                               std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since)
                                   .count()));
}

// Copies card memory through a temporary host buffer into a file. The file is opened first, so a
// failed allocation or copy leaves it empty.
void CSKEL::DumpCardImage(const char* file, uint64_t card_addr, uint32_t size) {
    FILE* out = std::fopen(file, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "[ERR] cannot open file %s \n", file);
        return;
    }
    void* host = nullptr;
    if (size != 0 && quilrtMallocHost(&host, size) == 0 && host != nullptr) {
        if (quilrtMemcpy(host, reinterpret_cast<void*>(static_cast<uintptr_t>(card_addr)), size,
                         QUIL_MEMCPY_DEVICE_TO_HOST) == 0)
            std::fwrite(host, 1, size, out);
        quilrtFreeHost(host);
    }
    std::fclose(out);
}

// Takes results off the queue and passes them to the callback until told to stop. The name has 15
// characters, the longest Linux accepts for a thread.
void CSKEL::ResultThread() {
    pthread_setname_np(pthread_self(), "skel_res_thread");
    quilrtContext context = nullptr;
    if (quilrtCreateContext(&context, nDeviceId) != 0) {
        bResultThreadRun = 0;
        return;
    }
    for (;;) {
        QUIL_SKEL_RESULT_T* result = nullptr;
        {
            std::unique_lock<std::mutex> lock(mtxResults);
            cvResults.wait(lock, [this] { return !qResults.empty() || bResultThreadRun == 0; });
            // Waking with an empty queue means that a stop was requested.
            if (qResults.empty()) break;
            result = qResults.front();
            qResults.pop_front();
        }
        if (result != nullptr) {
            QUIL_SKEL_RESULT_CALLBACK_FUNC callback = pfnResultCallback;
            void* user = pUserData;
            if (callback != nullptr) callback(hHandle, result, user);
            // Counted after the callback returns, so a slow callback keeps the in-flight place
            // taken and thereby slows the senders down.
            CountDelivered();
        }
        // A stop ends the loop after the result in hand; the rest stay queued for GetResult or for
        // Destroy to free.
        if (bResultThreadRun == 0) break;
    }
    quilrtDestroyContext(context);
}

// With a callback it starts the result thread, or just swaps the callback if the thread runs. With
// null it stops the thread. The null call must not come from inside the callback, since the thread
// would then join itself.
int32_t CSKEL::RegisterResultCallback(QUIL_SKEL_RESULT_CALLBACK_FUNC callback, void* user_data) {
    if (callback != nullptr) {
        // Stored first: the thread takes no result while no callback is set.
        {
            std::lock_guard<std::mutex> lock(mtxParam);
            pfnResultCallback = callback;
            pUserData = user_data;
        }
        std::lock_guard<std::mutex> lock(mtxResultThread);
        if (!pResultThread) {
            bResultThreadRun = 1;
            pResultThread = std::make_unique<std::thread>([this] { ResultThread(); });
        }
        {
            std::lock_guard<std::mutex> results(mtxResults);
        }
        cvResults.notify_all();
        return 0;
    }
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(mtxResultThread);
        thread = std::move(pResultThread);
    }
    bResultThreadRun = 0;
    {
        std::lock_guard<std::mutex> lock(mtxResults);
    }
    cvResults.notify_all();
    // Joined without mtxResultThread held, and before the callback is cleared, so the thread
    // finishes its current result with the callback it had.
    if (thread) thread->join();
    std::lock_guard<std::mutex> lock(mtxParam);
    pfnResultCallback = nullptr;
    pUserData = user_data;
    return 0;
}

// Hands the oldest result to the caller. Timeout 0 does not wait, a positive one waits that many
// milliseconds, and a negative one waits until a result comes or Destroy closes the queue.
int32_t CSKEL::GetResult(QUIL_SKEL_RESULT_T** result, int32_t timeout_ms) {
    if (result == nullptr) {
        QUIL_LOG(spdlog::level::err, kTag, "nil pointer");
        return QUIL_SKEL_ERR_NULL_POINTER;
    }
    std::unique_lock<std::mutex> lock(mtxResults);
    if (qResults.empty()) {
        if (timeout_ms == 0) return kErrNoResult;
        if (timeout_ms > 0)
            cvResults.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !qResults.empty(); });
        else
            cvResults.wait(lock, [this] { return !qResults.empty() || bClosed; });
        if (qResults.empty()) return kErrNoResult;
    }
    *result = qResults.front();
    qResults.pop_front();
    lock.unlock();
    if (*result != nullptr) CountDelivered();
    return 0;
}

QUIL_SKEL_ANALYSIS_PARAM_T CSKEL::GetConfig() {
    std::lock_guard<std::mutex> lock(mtxParam);
    return stParam;
}

// ApplyConfig runs in the same hold of mtxParam, so readers see the new parameters together with
// the values derived from them.
int32_t CSKEL::SetConfig(const QUIL_SKEL_ANALYSIS_PARAM_T& param) {
    std::lock_guard<std::mutex> lock(mtxParam);
    if (&param != &stParam) stParam = param;
    ApplyConfig();
    return 0;
}

// Stops the result thread, wakes GetResult callers that wait without limit, then frees what is
// left. The queue is emptied after the join, because until then the thread may still take from it.
void CSKEL::Destroy() {
    delete pTracker;
    pTracker = nullptr;
    bResultThreadRun = 0;
    m_elapsed.Report();
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(mtxResultThread);
        thread = std::move(pResultThread);
    }
    std::deque<QUIL_SKEL_RESULT_T*> left;
    {
        std::lock_guard<std::mutex> lock(mtxResults);
        bClosed = true;
    }
    cvResults.notify_all();
    if (thread) thread->join();
    // Results nobody took are freed here; the caller can no longer reach them.
    {
        std::lock_guard<std::mutex> lock(mtxResults);
        // Moved out under the lock and released after it, so the memory manager's hook does not
        // run with mtxResults held.
        left.swap(qResults);
    }
    for (QUIL_SKEL_RESULT_T* r : left)
        if (r != nullptr) CSingleton<CMemMgr>::GetInstance().ReleaseMem(reinterpret_cast<uint64_t>(r));
}

}  // namespace quil::skel
