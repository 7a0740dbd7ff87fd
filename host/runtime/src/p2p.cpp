// Peer-to-peer units and bandwidth tests.

#include "p2p.hpp"

#include <fcntl.h>
#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exchange.hpp"
#include "quil_dev.h"

namespace quil::rt {
namespace {

constexpr const char* TAG = "p2p";
constexpr s32 exchange_timeout_ms = 3000;  // set-up and removal of a card's table
constexpr s32 reply_margin_ms = 3000;      // a test's reply may come this long after its time-out
constexpr uint32_t setup_type = 0x00000300, test_type = 0x00010300, remove_type = 0x00020300;

// These records have a fixed layout, so a changed field stops the build here. The test config, for
// one, must be 12 + 4 + 7 * 24 = 184 bytes.
static_assert(offsetof(quilrtP2PUnit, cmm_addrs) == 88 && sizeof(quilrtP2PUnit) == 152, "unit record layout");
static_assert(sizeof(quilrtP2PTestConfig) == 12 + 4 + 7 * 24, "test config layout");
static_assert(sizeof(p2p_bwt_result_t) == 120, "test result layout");

using quil::pkg::host::p2p_request;
using quil::pkg::host::p2p_response;

// Makes the card's default context current, so that the card call that follows goes to it.
void address(u32 device) {
    // The choice stays in force after the return: later calls on this thread go to the same card
    // until another context is made current.
    quilrtContext context = nullptr;
    (void)quilrtGetDefaultContext(&context, static_cast<s32>(device));
    (void)quilrtSetCurrentContext(context);
}

// A test's task time-out: no limit for a test without one, else its time-out and the margin.
s32 test_task_timeout(s32 timeout) {
    // Any negative value becomes -1, 0 becomes 3000 and 5000 becomes 8000. Above INT32_MAX - 3000
    // the sum would overflow, so 2147482000 gives INT32_MAX.
    if (timeout < 0)
        return -1;
    return timeout > INT32_MAX - reply_margin_ms ? INT32_MAX : timeout + reply_margin_ms;
}

// One request on the current context, its reply decoded into `response`. Each failing step is
// logged; its result: the failing call's own code, QUIL_ERR_P2P_EXECUTE_FAIL for a package not
// encoded or a reply not decoded. The reply's status is the caller's to check.
quilError call(const p2p_request& request, const p2p_response& response, u32 device, uint32_t type, s32 timeout) {
    // The request goes to whatever context is current; `device` only appears in the log lines. The
    // caller therefore has to select the card first, as table_call does through address().
    quilrtStream stream = nullptr;
    quilrtEnvironment env{};
    quilError rc = get_runtime_environment(&stream, &env);
    if (rc != 0) {
        RT_LOG_E(TAG, "get_runtime_environment failed, dev_id={}", device);
        return rc;
    }
    const uint64_t token = quilrtGetToken();
    request.set_env(cached_environment());
    unsigned size = 0;
    const uint8_t* package = request.encode(make_head(type, token, env), size);
    if (package == nullptr) {
        RT_LOG_E(TAG, "encode failed, dev_id={}", device);
        return QUIL_ERR_P2P_EXECUTE_FAIL;
    }
    quilrtTask task = nullptr;
    rc = quilrtCreateTask(&task, stream, token, package, size, timeout, true, 0);
    if (rc != 0) {
        RT_LOG_E(TAG, "quilrtCreateTask failed, dev_id={}", device);
        return rc;
    }
    // Set up only once the task exists, and it runs when call returns, so the reply below is
    // decoded while its task is still there.
    quil::res_guard destroy([task] { quilrtDestoryTask(task); });
    rc = quilrtWaitTaskFinish(task);
    if (rc != 0) {
        RT_LOG_E(TAG, "quilrtWaitTaskFinish failed, dev_id={}", device);
        return rc;
    }
    void* reply = nullptr;
    u32 reply_size = 0;
    rc = quilrtGetTaskResponse(task, &reply, &reply_size);
    if (rc != 0) {
        RT_LOG_E(TAG, "quilrtGetTaskResponse failed, dev_id={}", device);
        return rc;
    }
    if (!response.decode(reply, reply_size)) {
        RT_LOG_E(TAG, "decode failed, dev_id={}", device);
        return QUIL_ERR_P2P_EXECUTE_FAIL;
    }
    return 0;
}

// The table exchange with one card: every failure is QUIL_ERR_P2P_OPEN.
quilError table_call(const p2p_request& request, const p2p_response& response, u32 device, uint32_t type,
                     s32 timeout) {
    // Must precede call, which works on the current context. The more exact code that call returns
    // is in the log only, as the callers need just the fact of a failure.
    address(device);
    if (call(request, response, device, type, timeout) != 0)
        return QUIL_ERR_P2P_OPEN;
    if (response.get_status() != 0) {
        RT_LOG_E(TAG, "status code ({}) of response is incorrect, dev_id={}", response.get_status(), device);
        return QUIL_ERR_P2P_OPEN;
    }
    return 0;
}

// The counts and sizes the records and the card's 32-bit chunk field hold.
bool tests_fit(const quilrtP2PTestSet& tests) {
    // Passing these checks is what lets run_bandwidth_tests index its threads by test, and
    // test_thread fill its fixed array of targets, without checks of their own.
    if (tests.test_num > QUIL_P2P_MAX_TESTS) {
        RT_LOG_E(TAG, "{} tests, at most {}", tests.test_num, QUIL_P2P_MAX_TESTS);
        return false;
    }
    for (s32 i = 0; i < tests.test_num; ++i) {
        const quilrtP2PTestConfig& c = tests.configs[i];
        if (c.target_num > QUIL_P2P_MAX_TARGETS) {
            RT_LOG_E(TAG, "test {}: {} targets, at most {}", i, c.target_num, QUIL_P2P_MAX_TARGETS);
            return false;
        }
        for (u32 k = 0; k < c.target_num; ++k) {
            // A chunk of 4294967295 bytes passes; 4294967296 would become 0 in test_thread's cast
            // to 32 bits. Only the first target_num entries are looked at.
            if (c.infos[k].chunk_size > UINT32_MAX) {
                RT_LOG_E(TAG, "test {}: chunk size {:#x} of target {} exceeds 32 bits", i, c.infos[k].chunk_size,
                         c.infos[k].target_id);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// A normal run has joined its threads already. If it is left by an exception, for instance while a
// thread's name is built, the threads started so far still use this object, so they are stopped
// and joined before its members go.
p2p::~p2p() {
    for (auto& t : m_threads) {
        t.stop();
        t.join();
    }
}

int p2p::get_p2p_config(p2p_device_config_t* config) {
    const int fd = quil_dev_open(P2P_DEV_PATH, O_RDWR);
    if (fd < 0) {
        RT_LOG_E(TAG, "open p2p dev ({}) failed.", P2P_DEV_PATH);
        return -1;
    }
    // The descriptor lives for this one query and is closed whether or not it succeeds; the error
    // text is logged before the close, which could change errno.
    const int rc = quil_dev_ioctl(fd, IOC_ZV_P2P_CONFIG_GET, config);
    if (rc < 0)
        RT_LOG_E(TAG, "ioctl IOC_ZV_P2P_CONFIG_GET failed, {}", std::strerror(errno));
    quil_dev_close(fd);
    return rc;
}

quilError p2p::malloc_device_cmm(u32 device, u32 size, u64* addr) {
    // quilrtMalloc allocates on the current context's card, hence the selection first. `*addr` is
    // written only on success, so a failed window keeps the 0 that create put there.
    address(device);
    void* block = nullptr;
    if (quilrtMalloc(&block, size, QUIL_MEM_MALLOC_SIZE_ALIGN) != 0) {
        RT_LOG_E(TAG, "quilrtMalloc failed, dev_id={}", device);
        return QUIL_ERR_P2P_NO_MEMORY;
    }
    *addr = static_cast<u64>(reinterpret_cast<uintptr_t>(block));
    return 0;
}

quilError p2p::free_device_cmm(u32 device, u64 addr) {
    // quilrtFree looks the address up in the record of the current card. With another card
    // selected it would answer that the block is not device memory.
    address(device);
    const quilError rc = quilrtFree(reinterpret_cast<void*>(static_cast<uintptr_t>(addr)));
    if (rc != 0)
        RT_LOG_E(TAG, "quilrtFree failed, dev_id={}, addr={:#X}", device, addr);
    return rc;
}

quilError p2p::setup_device_p2pcfg(u32 device, s32 timeout) {
    // Sends m_request as it stands: the caller fills it with setup_p2p_config beforehand, once for
    // all the cards.
    return table_call(m_request, m_response, device, setup_type, timeout);
}

quilError p2p::remove_device_p2pcfg(u32 device, s32 timeout) {
    // Here too the caller prepares m_request, with remove_p2p_config; otherwise the last table
    // would still be in it.
    return table_call(m_request, m_response, device, remove_type, timeout);
}

// Takes back what a failed set-up made: the tables sent (they name windows freed next), the
// windows, the activations; then the record.
quilError p2p::undo(quilrtP2PUnit* record, const bool* configured, quilrtP2PUnit** unit) {
    // Works from any stage, as each loop acts only on what is marked as done. If the window of the
    // second of three cards fails, no table is removed, the first window is freed and all three
    // devices are reset.
    for (u32 k = 0; k < record->device_num; ++k) {
        if (!configured[k])
            continue;
        m_request.remove_p2p_config();
        if (remove_device_p2pcfg(record->device_ids[k], exchange_timeout_ms) != 0)
            RT_LOG_E(TAG, "remove_device_p2pcfg failed, dev_id={}", record->device_ids[k]);
    }
    for (u32 k = 0; k < record->device_num; ++k) {
        if (record->cmm_allocated[k] && record->cmm_addrs[k] != 0) {
            (void)free_device_cmm(record->device_ids[k], record->cmm_addrs[k]);
            record->cmm_addrs[k] = 0;
        }
    }
    for (u32 k = 0; k < record->device_num; ++k) {
        // Resets come last, because removing tables and freeing windows still need the devices. A
        // failure is logged and the loop goes on.
        if (record->activated[k] && quilrtResetDevice(static_cast<s32>(record->device_ids[k])) != 0)
            RT_LOG_E(TAG, "quilrtResetDevice failed for dev_id={}", record->device_ids[k]);
    }
    // `record` is gone after this, so create has to return straight away with the code from here.
    std::free(record);
    *unit = nullptr;
    RT_LOG_D(TAG, "---");
    return QUIL_ERR_P2P_OPEN;
}

quilError p2p::create(const quilrtP2PUnitConfig* config, quilrtP2PUnit** unit) {
    RT_LOG_D(TAG, "+++");
    if (config == nullptr || unit == nullptr) {
        RT_LOG_E(TAG, "nil {}", config == nullptr ? "config" : "unit");
        return QUIL_ERR_P2P_NULL_POINTER;
    }
    // Bounds every later loop over the record's arrays and the local ones, all indexed by device.
    // These early returns leave `*unit` untouched, while a failure that goes through undo sets it
    // to null.
    if (config->device_num > QUIL_P2P_MAX_DEVICES) {
        RT_LOG_E(TAG, "{} devices, at most {}", config->device_num, QUIL_P2P_MAX_DEVICES);
        return QUIL_ERR_P2P_ILLEGAL_PARAM;
    }
    auto* record = static_cast<quilrtP2PUnit*>(std::malloc(sizeof(quilrtP2PUnit)));
    if (record == nullptr) {
        RT_LOG_E(TAG, "Failed to allocate pHandleInfo");
        return QUIL_ERR_P2P_OPEN;
    }
    // The zeros matter to undo: a flag not yet set reads as not done, and an address of 0 as no
    // window.
    std::memset(record, 0, sizeof(*record));
    record->device_num = config->device_num;
    std::memcpy(record->device_ids, config->device_ids, sizeof(record->device_ids));
    std::memcpy(record->cmm_sizes, config->cmm_sizes, sizeof(record->cmm_sizes));
    bool configured[QUIL_P2P_MAX_DEVICES] = {};
    const u32 n = record->device_num;

    for (u32 k = 0; k < n; ++k) {
        if (quilrtSetDevice(static_cast<s32>(record->device_ids[k])) != 0) {
            RT_LOG_E(TAG, "quilrtSetDevice failed for dev_id={}", record->device_ids[k]);
            return undo(record, configured, unit);
        }
        // Marked only after success, so undo resets just the devices this call has set.
        record->activated[k] = 1;
    }
    // The windows have to exist before the table is built, since each card's entry carries its
    // window's address.
    for (u32 k = 0; k < n; ++k) {
        if (malloc_device_cmm(record->device_ids[k], record->cmm_sizes[k], &record->cmm_addrs[k]) != 0) {
            RT_LOG_E(TAG, "malloc_device_cmm failed for dev_id={}", record->device_ids[k]);
            return undo(record, configured, unit);
        }
        record->cmm_allocated[k] = 1;
    }
    p2p_device_config_t driver{};
    if (get_p2p_config(&driver) != 0) {
        RT_LOG_E(TAG, "get_p2p_config failed");
        return undo(record, configured, unit);
    }
    // The driver's count is capped at the size of its array, so the search below stays inside it.
    const u32 listed = driver.device_num < P2P_MAX_DEVICES ? driver.device_num : P2P_MAX_DEVICES;
    quil::pkg::runtime::p2p::p2p_config table[QUIL_P2P_MAX_DEVICES] = {};
    for (u32 k = 0; k < n; ++k) {
        // The first entry with the card's id wins, as the loop ends once `found` is set.
        const p2p_device_info_t* found = nullptr;
        for (u32 i = 0; i < listed && found == nullptr; ++i)
            if (driver.devices[i].target_id == record->device_ids[k])
                found = &driver.devices[i];
        if (found == nullptr) {
            // without its addresses no peer can reach the card
            RT_LOG_E(TAG, "dev_id={} is not listed by the p2p driver", record->device_ids[k]);
            return undo(record, configured, unit);
        }
        // Joins the two sources: the PCI addresses come from the driver, the window's address and
        // size from the record.
        table[k] = {static_cast<int32_t>(record->device_ids[k]), found->dma_pci_addr, found->mbox_pci_addr,
                    record->cmm_addrs[k], record->cmm_sizes[k]};
        RT_LOG_I(TAG, "[{}] config: dev_id={}, dma={:#X}, mbox={:#X}, cmm={:#X}, size={}", k, record->device_ids[k],
                 table[k].dma_pci_addr, table[k].mbox_pci_addr, table[k].cmm_phy_addr, table[k].cmm_size);
    }
    m_request.setup_p2p_config(table, n);  // every card gets the whole table, its own entry included
    // Sent one card at a time, and each success is noted. If the third card fails, undo removes
    // the tables of the first two before it frees the windows they name.
    for (u32 k = 0; k < n; ++k) {
        if (setup_device_p2pcfg(record->device_ids[k], exchange_timeout_ms) != 0) {
            RT_LOG_E(TAG, "setup_device_p2pcfg failed for dev_id={}", record->device_ids[k]);
            return undo(record, configured, unit);
        }
        configured[k] = true;
    }
    *unit = record;
    RT_LOG_D(TAG, "---");
    return 0;
}

quilError p2p::destory(quilrtP2PUnit* unit) {
    if (unit == nullptr)
        return 0;
    quilError last = 0;
    // The record comes back from the caller, so its count is capped again before it is used as an
    // index.
    const u32 n = unit->device_num < QUIL_P2P_MAX_DEVICES ? unit->device_num : QUIL_P2P_MAX_DEVICES;
    for (u32 k = 0; k < n; ++k) {
        // Same order as in undo: tables, windows, resets. A failing step is logged and does not
        // stop the rest.
        m_request.remove_p2p_config();
        last = remove_device_p2pcfg(unit->device_ids[k], exchange_timeout_ms);
        if (last != 0)
            RT_LOG_E(TAG, "remove_device_p2pcfg failed, dev_id={}", unit->device_ids[k]);
    }
    for (u32 k = 0; k < n; ++k)
        if (unit->cmm_allocated[k] && unit->cmm_addrs[k] != 0)
            (void)free_device_cmm(unit->device_ids[k], unit->cmm_addrs[k]);
    for (u32 k = 0; k < n; ++k) {
        if (!unit->activated[k])
            continue;
        last = quilrtResetDevice(static_cast<s32>(unit->device_ids[k]));
        if (last != 0)
            RT_LOG_E(TAG, "quilrtResetDevice failed, dev_id={}", unit->device_ids[k]);
    }
    // Freed whether or not the steps above succeeded, so the caller's pointer must not be used
    // again after this call.
    std::free(unit);
    return last;
}

quilError p2p::run_bandwidth_tests(quilrtP2PUnit*, quilrtP2PTestSet* tests) {
    if (tests == nullptr) {
        RT_LOG_E(TAG, "nil tests");
        return QUIL_ERR_P2P_NULL_POINTER;
    }
    // Nothing to run counts as success. It also keeps negative counts from tests_fit, which checks
    // only the upper limit.
    if (tests->test_num <= 0)
        return 0;
    if (!tests_fit(*tests))
        return QUIL_ERR_P2P_ILLEGAL_PARAM;
    // The tests run side by side, one thread each. Every thread has its own config, result and
    // status slot, so they need no lock between them.
    for (s32 i = 0; i < tests->test_num; ++i)
        m_threads[i].start("p2pbwt_" + std::to_string(i), SCHED_FIFO, 99, &p2p::test_thread, this,
                           static_cast<void*>(&tests->configs[i]), static_cast<void*>(&tests->results[i]),
                           &m_status[i]);
    quilError last = 0;
    for (s32 i = 0; i < tests->test_num; ++i) {
        // A status is read only after its thread has been joined, when it is final. All threads
        // are waited for even if one failed; with statuses 5, 0 and 7 the call returns 7.
        m_threads[i].stop();
        m_threads[i].join();
        if (m_status[i] != 0)
            last = m_status[i];
    }
    return last;
}

// There is nothing to collect: run_bandwidth_tests has written the results into the caller's test
// set by the time it returns.
quilError p2p::fetch_test_results() { return 0; }

void p2p::test_thread(void* config, void* result, int* status) {
    auto* test = static_cast<const quilrtP2PTestConfig*>(config);
    auto* out = static_cast<p2p_bwt_result_t*>(result);
    const u32 device = static_cast<u32>(test->device_id);
    // Each test has a context of its own, on which call then works; the test threads do not share
    // the device's default one.
    quilrtContext context = nullptr;
    *status = quilrtCreateContext(&context, test->device_id);
    if (*status != 0) {
        RT_LOG_E(TAG, "quilrtCreateContext failed, dev_id={}", device);
        return;
    }
    // Declared outside the guarded body, so the context is destroyed only after the test's task
    // has finished and its result is stored.
    quil::res_guard drop([context] { (void)quilrtDestroyContext(context); });
    *status = guarded("test_thread", QUIL_ERR_P2P_EXECUTE_FAIL, QUIL_ERR_P2P_NO_MEMORY, [&]() -> quilError {
        const u32 targets = test->target_num;
        quil::pkg::runtime::p2p::bwt_config entries[QUIL_P2P_MAX_TARGETS] = {};
        for (u32 k = 0; k < targets; ++k) {
            const p2p_bwt_info_t& info = test->infos[k];
            entries[k] = {static_cast<int32_t>(info.target_id), info.loop_count, info.loop_interval,
                          static_cast<uint32_t>(info.chunk_size)};
            // Stored before the test runs, so each row names its target even if the test fails
            // later.
            out->results[k].target_id = info.target_id;
        }
        // Locals rather than m_request and m_response, because all test threads share one p2p
        // object and would overwrite each other's request.
        p2p_request request;
        p2p_response response;
        request.start_bandwidth_test(entries, targets, test->timeout);
        const quilError rc = call(request, response, device, test_type, test_task_timeout(test->timeout));
        if (rc != 0)
            return rc;
        if (response.get_status() != 0) {
            RT_LOG_E(TAG, "get_status failed, dev_id={}", device);
            return QUIL_ERR_P2P_EXECUTE_FAIL;
        }
        const auto answers = response.get_bandwidth_test_result();
        // More answers than targets would be written past the rows named above, so the whole reply
        // is refused.
        if (answers.size() > targets) {
            RT_LOG_E(TAG, "{} results for {} targets, dev_id={}", answers.size(), targets, device);
            return QUIL_ERR_P2P_EXECUTE_FAIL;
        }
        // Fewer answers than targets are accepted: with 3 targets and 2 answers, target_num
        // becomes 2 and the third row keeps its target_id without a new average.
        out->target_num = static_cast<u32>(answers.size());
        for (size_t k = 0; k < answers.size(); ++k)
            out->results[k].time_avg = answers[k].avg;  // matched by position
        return 0;
    });
}

}  // namespace quil::rt

using quil::rt::guarded;

quilError quilrtCreateP2PUnit(const quilrtP2PUnitConfig* config, quilrtP2PUnit** unit) {
    // The p2p object lasts for this call only. What has to survive until the unit is destroyed is
    // in the record returned through `unit`.
    return guarded(__func__, QUIL_ERR_P2P_OPEN, QUIL_ERR_P2P_NO_MEMORY,
                   [&] { return quil::rt::p2p().create(config, unit); });
}

quilError quilrtDestoryP2PUnit(quilrtP2PUnit* unit) {
    // A new p2p object can do this, because the ids, windows and flags it needs are all read from
    // the unit.
    return guarded(__func__, QUIL_ERR_P2P_OPEN, QUIL_ERR_P2P_NO_MEMORY, [&] { return quil::rt::p2p().destory(unit); });
}

quilError quilrtP2PTriggerTest(quilrtP2PUnit* unit, quilrtP2PTestSet* tests) {
    // Blocks until all tests have ended. The object's threads are joined before it goes out of
    // scope, so none of them outlives the call.
    return guarded(__func__, QUIL_ERR_P2P_EXECUTE_FAIL, QUIL_ERR_P2P_NO_MEMORY,
                   [&] { return quil::rt::p2p().run_bandwidth_tests(unit, tests); });
}

quilError quilrtP2PGetResTest(void) {
    return guarded(__func__, QUIL_ERR_P2P_EXECUTE_FAIL, QUIL_ERR_P2P_NO_MEMORY,
                   [] { return quil::rt::p2p().fetch_test_results(); });
}
