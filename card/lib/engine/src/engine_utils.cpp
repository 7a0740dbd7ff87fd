/*
 * Implements C-style helpers that share little state: one process-wide start time, one observer
 * pointer and one static logger record. Type and role names come from lookup tables, while bit
 * widths are worked out from the code itself. The vector and the locker take their memory from
 * engine_calloc and return it through engine_free. Each vector slot carries an occupied flag,
 * which decides whether the release callback runs when the slot is overwritten, removed or
 * destroyed. Log calls first meet the level threshold, then go to the observer, if one is set, and
 * on to the system log.
 */
#include "engine_utils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zv_sys_api.h"

namespace {

struct dtype_entry {
    uint16_t code;
    const char* name;
};
constexpr dtype_entry k_dtypes[] = {
    {ENGINE_DT_INT1, "int1"},     {ENGINE_DT_INT2, "int2"},       {ENGINE_DT_INT4, "int4"},
    {ENGINE_DT_INT8, "int8"},     {ENGINE_DT_INT16, "int16"},     {ENGINE_DT_INT32, "int32"},
    {ENGINE_DT_INT64, "int64"},   {ENGINE_DT_UINT2, "uint2"},     {ENGINE_DT_UINT4, "uint4"},
    {ENGINE_DT_UINT8, "uint8"},   {ENGINE_DT_UINT16, "uint16"},   {ENGINE_DT_UINT32, "uint32"},
    {ENGINE_DT_UINT64, "uint64"}, {ENGINE_DT_FP8_E4M3, "fp8(e4m3)"}, {ENGINE_DT_FP8_E5M2, "fp8(e5m2)"},
    {ENGINE_DT_FP16, "fp16"},     {ENGINE_DT_BF16, "bf16"},       {ENGINE_DT_FP32, "fp32"},
};

// Indexed directly by role, so the order must follow the ENGINE_ROLE values 1 to 5; entry 0 is the
// fallback for a role outside that range.
constexpr const char* k_roles[] = {"unknown", "var", "const", "input", "output", "dep"};

}  // namespace

const char* engine_dtype_name(uint32_t code) {
    for (const auto& d : k_dtypes)
        if (d.code == code) return d.name;
    return "unknown";
}

bool engine_dtype_supported(uint32_t code) {
    for (const auto& d : k_dtypes)
        if (d.code == code) return true;
    return false;
}

// Codes below 256 hold the width in their low seven bits: 136 & 0x7f is 8. Larger codes hold two
// bit counts, one per byte, and one further bit is added: 1290 is 5 * 256 + 10, so 1 + 5 + 10 =
// 16. The multiple with 8 then makes the width whole bytes.
uint32_t engine_dtype_bits(uint32_t code) {
    if (code >= 256) {
        int32_t bits = 1 + static_cast<int32_t>(code >> 8) + static_cast<int32_t>(code & 0xff);
        return static_cast<uint32_t>(engine_lcm(bits, 8));
    }
    return code & 0x7f;
}

const char* engine_role_name(int role) { return role >= 1 && role <= 5 ? k_roles[role] : k_roles[0]; }

int32_t engine_abs(int32_t x) { return x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x; }
int32_t engine_min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t engine_max(int32_t a, int32_t b) { return a > b ? a : b; }
uint32_t engine_max_unsigned(uint32_t a, uint32_t b) { return a > b ? a : b; }
int32_t engine_min_abs(int32_t a, int32_t b) { return engine_min(engine_abs(a), engine_abs(b)); }
int32_t engine_max_abs(int32_t a, int32_t b) { return engine_max(engine_abs(a), engine_abs(b)); }

// Euclid's algorithm on unsigned magnitudes, so signs do not matter: 12 and 8 become 8 and 4, then
// 4 and 0, giving 4. A zero argument gives 0, which engine_lcm tests before it divides.
int32_t engine_gcd(int32_t a, int32_t b) {
    uint32_t x = static_cast<uint32_t>(engine_abs(a)), y = static_cast<uint32_t>(engine_abs(b));
    if (x == 0 || y == 0) return 0;
    while (y != 0) {
        uint32_t t = x % y;
        x = y;
        y = t;
    }
    return static_cast<int32_t>(x);
}

int32_t engine_lcm(int32_t a, int32_t b) {
    int32_t g = engine_gcd(a, b);
    if (g == 0) return 0;
    int64_t p = static_cast<int64_t>(a) * b;
    if (p < 0) p = -p;
    return static_cast<int32_t>(p / g);
}

int32_t engine_align_up(int32_t a, int32_t b) {
    uint32_t m = static_cast<uint32_t>(engine_abs(b)) - 1u;
    return static_cast<int32_t>((static_cast<uint32_t>(a) + static_cast<uint32_t>(b)) & ~m);
}

// Divides and multiplies back instead of masking, so b need not be a power of two: address 1003
// with b = 100 gives 1000.
void* engine_align_ptr_down(void* p, uintptr_t b) {
    if (b == 0) return p;
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / b * b);
}

int64_t engine_round_clamp(double x, int64_t lo, int64_t hi) {
    if (std::isnan(x)) return lo;
    double r = std::round(x);  // halves away from zero
    // The limits are compared before the cast, so only a value inside the range is converted;
    // infinities end at lo or hi.
    if (r <= static_cast<double>(lo)) return lo;
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(r);
}

float engine_dequant_s8(int8_t q, float scale) { return static_cast<float>(q) * scale; }
float engine_dequant_u8(uint8_t q, int32_t zero_point, float scale) {
    return static_cast<float>(static_cast<int32_t>(q) - zero_point) * scale;
}
int8_t engine_quant_s8(float x, float scale) { return static_cast<int8_t>(engine_round_clamp(x / scale, -128, 127)); }
uint8_t engine_quant_u8(int32_t zero_point, float x, float scale) {
    // Rounded first, the zero point added after, as a wide value: no overflow before the clamp.
    int64_t r = engine_round_clamp(x / scale, INT32_MIN, INT32_MAX);
    // With x = -1, scale 0.5 and zero point 128 this is -2 + 128 = 126. NaN became INT32_MIN
    // above, so it ends at 0 whatever the zero point.
    int64_t v = r + zero_point;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// ---- stopwatch ----

namespace {
timespec g_clock_start{};
timespec cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t;
}
// The nanosecond part may be negative and corrects the seconds: from 1.9 s to 2.1 s gives 1000000
// - 800000 = 200000.
int64_t elapsed_us(const timespec& a, const timespec& b) {
    return (static_cast<int64_t>(b.tv_sec) - a.tv_sec) * 1000000 + (static_cast<int64_t>(b.tv_nsec) - a.tv_nsec) / 1000;
}
}  // namespace

void engine_clock_start() { g_clock_start = cpu_now(); }
int64_t engine_clock_elapsed_us() { return elapsed_us(g_clock_start, cpu_now()); }
void engine_timer_start(engine_timer* t) {
    if (!t) return;
    t->start = cpu_now();
    // A zero stop time marks the timer as still running, so engine_timer_elapsed_us measures up to
    // the present until engine_timer_stop is called.
    t->stop = timespec{};
}
void engine_timer_stop(engine_timer* t) {
    if (t) t->stop = cpu_now();
}
int64_t engine_timer_elapsed_us(engine_timer* t) {
    if (!t) return 0;
    timespec stop = (t->stop.tv_sec == 0 && t->stop.tv_nsec == 0) ? cpu_now() : t->stop;
    return elapsed_us(t->start, stop);
}

// ---- engine vector ----

namespace {
constexpr int32_t k_vector_initial = 8;
constexpr int32_t k_vector_step = 8;

// Slot i starts at i * slot_size. With 12-byte elements a slot takes 8 + 16 = 24 bytes, so slot 2
// has its flag at byte 48 and its element at 56.
uint32_t* slot_flag(engine_vector* v, int32_t i) {
    return reinterpret_cast<uint32_t*>(v->slots + static_cast<size_t>(i) * v->slot_size);
}
// The element follows the flag at offset 8, so elements of 8-byte types stay aligned.
constexpr size_t k_element_offset = 8;
void* slot_element(engine_vector* v, int32_t i) {
    return v->slots + static_cast<size_t>(i) * v->slot_size + k_element_offset;
}
// The callback runs only if the flag is set, so slots opened by engine_vector_resize and never set
// are skipped. Clearing the flag keeps an element from being released twice.
void release_slot(engine_vector* v, int32_t i) {
    uint32_t* flag = slot_flag(v, i);
    if (*flag && v->release) v->release(slot_element(v, i));
    *flag = 0;
}
// Moves the slots to a new zeroed block, so fresh slots start with a clear flag. A failed
// allocation leaves the old block in use; after success, element pointers obtained earlier are
// stale. The capacity must not be below count.
bool grow_to(engine_vector* v, int32_t capacity) {
    size_t bytes = static_cast<size_t>(capacity) * v->slot_size + 8;
    void* block = engine_calloc(1, bytes);
    if (!block) return false;
    if (v->block) std::memcpy(block, v->slots, static_cast<size_t>(v->count) * v->slot_size);
    engine_free(v->block);
    v->block = block;
    v->slots = static_cast<uint8_t*>(block);
    v->capacity = capacity;
    return true;
}
}  // namespace

engine_vector* engine_vector_create(int32_t element_size, void (*release)(void* element)) {
    if (element_size <= 0) return nullptr;
    auto* v = static_cast<engine_vector*>(engine_calloc(1, sizeof(engine_vector)));
    if (!v) return nullptr;
    v->element_size = element_size;
    v->slot_size = static_cast<int32_t>(k_element_offset) + (element_size + 7) / 8 * 8;
    v->step = k_vector_step;
    v->release = release;
    if (!grow_to(v, k_vector_initial)) {
        engine_free(v);
        return nullptr;
    }
    return v;
}

void engine_vector_destroy(engine_vector* v) {
    if (!v) return;
    for (int32_t i = 0; i < v->count; ++i) release_slot(v, i);
    engine_free(v->block);
    engine_free(v);
}

int32_t engine_vector_count(const engine_vector* v) { return v ? v->count : 0; }

void* engine_vector_get(engine_vector* v, int32_t i) {
    if (!v || i < 0 || i >= v->count) return nullptr;
    return slot_element(v, i);
}

int engine_vector_set(engine_vector* v, int32_t i, const void* element) {
    if (!v || !element || i < 0 || i >= v->count) return -1;
    release_slot(v, i);
    std::memcpy(slot_element(v, i), element, static_cast<size_t>(v->element_size));
    *slot_flag(v, i) = 1;
    return 0;
}

// The element must lie outside this vector, because growing frees the old block before the copy.
// If growth fails, the vector is left unchanged.
int engine_vector_push(engine_vector* v, const void* element) {
    if (!v || !element) return -1;
    if (v->count == v->capacity && !grow_to(v, v->capacity + v->step)) return -1;
    std::memcpy(slot_element(v, v->count), element, static_cast<size_t>(v->element_size));
    *slot_flag(v, v->count) = 1;
    v->count++;
    return 0;
}

int engine_vector_remove(engine_vector* v, int32_t i) {
    if (!v || i < 0 || i >= v->count) return -1;
    release_slot(v, i);
    std::memmove(v->slots + static_cast<size_t>(i) * v->slot_size, v->slots + static_cast<size_t>(i + 1) * v->slot_size,
                 static_cast<size_t>(v->count - i - 1) * v->slot_size);
    v->count--;
    // The last slot still holds a copy of the element that moved down, flag included. Left there,
    // a later resize could expose it and its release would run twice.
    std::memset(v->slots + static_cast<size_t>(v->count) * v->slot_size, 0, static_cast<size_t>(v->slot_size));
    return 0;
}

// Removes the first match only. The comparison is bytewise, so padding inside a struct counts and
// pointers match by address.
int engine_vector_remove_value(engine_vector* v, const void* element) {
    if (!v || !element) return -1;
    for (int32_t i = 0; i < v->count; ++i)
        if (std::memcmp(slot_element(v, i), element, static_cast<size_t>(v->element_size)) == 0)
            return engine_vector_remove(v, i);
    return -1;
}

int engine_vector_resize(engine_vector* v, int32_t n) {
    if (!v || n < 0) return -1;
    if (n > v->capacity) return grow_to(v, n) ? 0 : -1;
    if (n >= v->count) {
        // Slots opened here read as zero with a clear flag, because grow_to and
        // engine_vector_remove keep everything past count zeroed.
        v->count = n;
        return 0;
    }
    while (v->count > n) engine_vector_remove(v, v->count - 1);
    return 0;
}

// ---- logger ----

namespace {
void (*g_observer)(int, const char*) = nullptr;

void write_stderr(const char* text) { std::fputs(text, stderr); }

void logger_log(engine_logger_t* logger, int level, const char* format, ...) {
    // A record passes when its level is at or below the threshold: with the initial 3, levels 0 to
    // 3 go out and 4 is dropped.
    if (!logger || !format || level < 0 || static_cast<uint32_t>(level) > logger->level) return;
    int sys_level = level > 6 ? 7 : level;
    va_list args;
    va_start(args, format);
    if (g_observer) {
        char text[1024];
        // Formatting uses up a va_list, so the observer's text is made from a copy and args stays
        // intact for the system log. The observer sees at most 1023 characters.
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(text, sizeof(text), format, copy);
        va_end(copy);
        g_observer(level, text);
    }
    ZV_SYS_LogOutput_Ex(SYS_LOG_TARGET_SYSLOG, sys_level, "Engine", ENGINE_MODULE_ID, format, args);
    va_end(args);
}

void logger_set_level(engine_logger_t* logger, int level) {
    if (logger && level >= 0 && level <= 7) logger->level = static_cast<uint32_t>(level);
}

void logger_set_writer(engine_logger_t* logger, void (*writer)(const char*)) {
    if (logger) logger->writer = writer;
}
}  // namespace

engine_logger_t* engine_logger() {
    // Made once per process; the record lives as long as the process.
    static engine_logger_t* s_logger = [] {
        static engine_logger_t record{};
        record.level = 3;
        record.writer = write_stderr;
        record.log = logger_log;
        record.set_level = logger_set_level;
        record.set_writer = logger_set_writer;
        return &record;
    }();
    return s_logger;
}

void engine_log_set_observer(void (*observer)(int level, const char* text)) { g_observer = observer; }

void engine_log_check(int level, const char* prefix, const char* check, const char* format, ...) {
    engine_logger_t* l = engine_logger();
    if (level < 0 || static_cast<uint32_t>(level) > l->level) return;
    l->log(l, level, "%sHalt when %s. ", prefix, check);
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Passed through %s because the finished text may itself contain percent signs.
    l->log(l, level, "%s", text);
    l->log(l, level, "\n");
}

// ---- memory ----

void* engine_malloc(size_t size) { return ZV_OS_MEM_Malloc(ENGINE_MODULE_ID, size); }
void* engine_calloc(size_t count, size_t size) { return ZV_OS_MEM_Calloc(ENGINE_MODULE_ID, count, size); }
void engine_free(void* p) {
    if (p) ZV_OS_MEM_Free(ENGINE_MODULE_ID, p);
}
char* engine_strdup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(engine_calloc(n, 1));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}
void* engine_memdup(const void* bytes, size_t size) {
    if (!bytes) return nullptr;
    void* copy = engine_malloc(size);
    if (copy) std::memcpy(copy, bytes, size);
    return copy;
}

// ---- locker ----

struct engine_locker {
    int flag;
    std::mutex mtx;
};

namespace {
// The allocation is raw memory, so the mutex is constructed in place; locker_destroy must run the
// destructor by hand before engine_free.
int locker_create(engine_locker** locker) {
    if (!locker) return -1;
    void* mem = engine_calloc(1, sizeof(engine_locker));
    if (!mem) return -1;
    *locker = new (mem) engine_locker();
    return 0;
}
int locker_lock(engine_locker* locker) {
    if (!locker) return -1;
    locker->mtx.lock();
    locker->flag = 1;
    return 0;
}
int locker_unlock(engine_locker* locker) {
    if (!locker) return -1;
    // Cleared while the mutex is still held. In the other order another thread could lock and set
    // 1, and this write would wipe it out.
    locker->flag = 0;
    locker->mtx.unlock();
    return 0;
}
// Call only when no thread holds or awaits the lock. The caller's pointer is nulled, so a second
// call through it returns -1.
int locker_destroy(engine_locker** locker) {
    if (!locker || !*locker) return -1;
    (*locker)->~engine_locker();
    engine_free(*locker);
    *locker = nullptr;
    return 0;
}
const engine_locker_ops k_locker_ops = {locker_create, locker_lock, locker_unlock, locker_destroy};
}  // namespace

int engine_locker_create(engine_locker** locker) { return k_locker_ops.create(locker); }
int engine_locker_lock(engine_locker* locker) { return k_locker_ops.lock(locker); }
int engine_locker_unlock(engine_locker* locker) { return k_locker_ops.unlock(locker); }
int engine_locker_destroy(engine_locker** locker) { return k_locker_ops.destroy(locker); }
int engine_locker_flag(const engine_locker* locker) { return locker ? locker->flag : 0; }
