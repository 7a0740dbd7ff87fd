// Engine utilities: data type codes and tensor roles, integer and quantisation helpers, the
// process-CPU stopwatch, the engine vector, the engine logger, accounted memory and the locker.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

// Tensor data type codes.
enum : uint16_t {
    ENGINE_DT_INT1 = 1,
    ENGINE_DT_INT2 = 2,
    ENGINE_DT_INT4 = 4,
    ENGINE_DT_INT8 = 8,
    ENGINE_DT_INT16 = 16,
    ENGINE_DT_INT32 = 32,
    ENGINE_DT_INT64 = 64,
    ENGINE_DT_UINT2 = 130,
    ENGINE_DT_UINT4 = 132,
    ENGINE_DT_UINT8 = 136,
    ENGINE_DT_UINT16 = 144,
    ENGINE_DT_UINT32 = 160,
    ENGINE_DT_UINT64 = 192,
    ENGINE_DT_FP8_E4M3 = 1027,
    ENGINE_DT_FP8_E5M2 = 1282,
    ENGINE_DT_FP16 = 1290,
    ENGINE_DT_BF16 = 2055,
    ENGINE_DT_FP32 = 2071,
};

// Tensor roles.
enum : uint8_t {
    ENGINE_ROLE_VAR = 1,
    ENGINE_ROLE_CONST = 2,
    ENGINE_ROLE_INPUT = 3,
    ENGINE_ROLE_OUTPUT = 4,
    ENGINE_ROLE_DEP = 5,
};

constexpr int ENGINE_MODULE_ID = 29;

const char* engine_dtype_name(uint32_t code);
bool engine_dtype_supported(uint32_t code);
// Element bits of a code (0 for none).
uint32_t engine_dtype_bits(uint32_t code);
const char* engine_role_name(int role);

int32_t engine_abs(int32_t x);
int32_t engine_min(int32_t a, int32_t b);
int32_t engine_max(int32_t a, int32_t b);
uint32_t engine_max_unsigned(uint32_t a, uint32_t b);
int32_t engine_min_abs(int32_t a, int32_t b);
int32_t engine_max_abs(int32_t a, int32_t b);
int32_t engine_gcd(int32_t a, int32_t b);
int32_t engine_lcm(int32_t a, int32_t b);
int32_t engine_align_up(int32_t a, int32_t b);
void* engine_align_ptr_down(void* p, uintptr_t b);

// Nearest integer, halves away from zero, clamped to [lo, hi]; NaN gives lo.
int64_t engine_round_clamp(double x, int64_t lo, int64_t hi);
float engine_dequant_s8(int8_t q, float scale);
float engine_dequant_u8(uint8_t q, int32_t zero_point, float scale);
int8_t engine_quant_s8(float x, float scale);
uint8_t engine_quant_u8(int32_t zero_point, float x, float scale);

// Stopwatch on the process CPU clock (microseconds).
struct engine_timer {
    timespec start;
    timespec stop;
};
void engine_clock_start();
int64_t engine_clock_elapsed_us();
void engine_timer_start(engine_timer* t);
void engine_timer_stop(engine_timer* t);
int64_t engine_timer_elapsed_us(engine_timer* t);

// Growable array of fixed-size elements copied in and out by value.
struct engine_vector {
    int32_t element_size;
    int32_t count;
    int32_t slot_size;  // the occupied flag (u32, padded to 8 bytes), then the element rounded up to 8
    int32_t capacity;
    int32_t step;
    void (*release)(void* element);
    void* block;
    uint8_t* slots;
};
engine_vector* engine_vector_create(int32_t element_size, void (*release)(void* element));
void engine_vector_destroy(engine_vector* v);
int32_t engine_vector_count(const engine_vector* v);
void* engine_vector_get(engine_vector* v, int32_t i);
int engine_vector_set(engine_vector* v, int32_t i, const void* element);
int engine_vector_push(engine_vector* v, const void* element);
int engine_vector_remove(engine_vector* v, int32_t i);
int engine_vector_remove_value(engine_vector* v, const void* element);
int engine_vector_resize(engine_vector* v, int32_t n);

// The process's logger record.
struct engine_logger_t {
    uint32_t reserved0;
    uint32_t level;
    uint32_t reserved1;
    void (*writer)(const char* text);
    void (*log)(engine_logger_t* logger, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void (*set_level)(engine_logger_t* logger, int level);
    void (*set_writer)(engine_logger_t* logger, void (*writer)(const char* text));
};
engine_logger_t* engine_logger();
// Test hook: sees every record that passes the threshold, formatted.
void engine_log_set_observer(void (*observer)(int level, const char* text));

#define ENGINE_LOG(level, ...) engine_logger()->log(engine_logger(), (level), __VA_ARGS__)
// A failed check: "<prefix>Halt when {<check>}. ", the message, "\n".
void engine_log_check(int level, const char* prefix, const char* check, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void* engine_malloc(size_t size);
void* engine_calloc(size_t count, size_t size);
void engine_free(void* p);
char* engine_strdup(const char* text);
void* engine_memdup(const void* bytes, size_t size);

// The locker: lock marks it taken (and excludes other threads).
struct engine_locker;
struct engine_locker_ops {
    int (*create)(engine_locker** locker);
    int (*lock)(engine_locker* locker);
    int (*unlock)(engine_locker* locker);
    int (*destroy)(engine_locker** locker);
};
int engine_locker_create(engine_locker** locker);
int engine_locker_lock(engine_locker* locker);
int engine_locker_unlock(engine_locker* locker);
int engine_locker_destroy(engine_locker** locker);
int engine_locker_flag(const engine_locker* locker);
