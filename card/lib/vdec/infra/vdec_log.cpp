// Logging and the debug settings read at module start (VDEC_DEBUG_PARAM, VDEC_DUMP_STM).
#include "vdec_log.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

ZV_U64 s_u64VdecDebugEnv = 0;
ZV_VDEC_DUMP_STM_T s_dump[ZV_VDEC_MAX_GRP_NUM];
std::atomic<ZV_VDEC_LOG_TAP> s_tap{nullptr};
thread_local char t_name[16];

// A decimal number of the whole text; false for anything else.
bool read_decimal(const char* text, long long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    out = v;
    return true;
}

void read_dump_setting(const char* value) {
    std::string text(value);
    size_t colon = text.find(':');
    long long grp = 0;
    if (!read_decimal(text.substr(0, colon).c_str(), grp)) grp = 0;
    if (grp < 0 || grp >= ZV_VDEC_MAX_GRP_NUM) {
        VLOG_CR("Invalid VdGrp:%d.", static_cast<int>(grp));
        return;
    }
    ZV_VDEC_DUMP_STM_T& d = s_dump[grp];
    d.bSaveEnable = 1;
    d.maxFileLen = 0x1400000;
    std::snprintf(d.filePath, sizeof(d.filePath), "%s", "/opt/data");
    if (colon != std::string::npos) {
        std::string rest = text.substr(colon + 1);
        size_t colon2 = rest.find(':');
        long long mib = 0;
        if (read_decimal(rest.substr(0, colon2).c_str(), mib)) {
            ZV_U32 len = static_cast<ZV_U32>(static_cast<unsigned long long>(mib) << 20);
            if (len != 0) d.maxFileLen = len;
        }
        if (colon2 != std::string::npos) {
            std::string folder = rest.substr(colon2 + 1);
            if (!folder.empty() && folder.size() <= 122) {
                if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
                std::snprintf(d.filePath, sizeof(d.filePath), "%s", folder.c_str());
            }
        }
    }
    VLOG_DBG("VdGrp:%d bSaveEnable:%d, maxFileLen:%d byte, filePath:%s", static_cast<int>(grp), d.bSaveEnable,
             d.maxFileLen, d.filePath);
}

}  // namespace

extern "C" {

ZV_S32 ZV_VdecLogInit(ZV_VOID) { return 0; }

ZV_VOID ZV_VdecLogSetTap(ZV_VDEC_LOG_TAP tap) { s_tap.store(tap); }

ZV_VOID ZV_VdecLogOutput(ZV_S32 level, const ZV_CHAR* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    if (ZV_VDEC_LOG_TAP tap = s_tap.load()) {
        char line[1024];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(line, sizeof(line), format, copy);
        va_end(copy);
        tap(level, line);
    }
    ZV_SYS_LogOutput_Ex(2, level, ZV_VDEC_LOG_TAG, ZV_ID_VDEC, format, args);
    va_end(args);
}

long ZV_VdecGetTid(ZV_S32 force) {
    if (!force && !(s_u64VdecDebugEnv & ZV_VDEC_DBG_TID)) return 0;
    return static_cast<long>(::syscall(SYS_gettid));
}

const ZV_CHAR* ZV_VdecGetThreadName(ZV_S32 force) {
    if (!force && !(s_u64VdecDebugEnv & ZV_VDEC_DBG_TID)) return "";
    if (::prctl(PR_GET_NAME, t_name, 0, 0, 0) != 0) t_name[0] = '\0';
    t_name[sizeof(t_name) - 1] = '\0';
    return t_name;
}

ZV_S32 ZV_VdecGetPid(ZV_VOID) { return static_cast<ZV_S32>(::getpid()); }

ZV_S32 ZV_VdecThreadNameRead(ZV_CHAR* buf, ZV_U32 len) {
    if (!buf || len < 16) return -1;
    if (::prctl(PR_GET_NAME, buf, 0, 0, 0) != 0) return -1;
    buf[15] = '\0';
    return 0;
}

ZV_S32 ZV_VdecStrCut(ZV_CHAR* text, ZV_CHAR c) {
    if (!text) return -1;
    char* at = std::strchr(text, c);
    if (!at || c == '\0') return -1;
    *at = '\0';
    return static_cast<ZV_S32>(at - text);
}

ZV_S32 ZV_VdecDebugParamInit(ZV_VOID) {
    const char* param = std::getenv("VDEC_DEBUG_PARAM");
    long long value = 0;
    int read = 0;
    s_u64VdecDebugEnv = 0;
    if (param) {
        if (read_decimal(param, value)) read = static_cast<int>(value);
        if (read_decimal(param, value) && value >= 1 && value <= 63) s_u64VdecDebugEnv = static_cast<ZV_U64>(value);
    }
    ZV_VdecLogOutput(5, "ZV_VdecDebugParamInit s_u64VdecDebugEnv:%lld, vdecDebugParam:%d, pVdecDebugParam:%s\n",
                     static_cast<long long>(s_u64VdecDebugEnv), read, param ? param : "");
    std::memset(s_dump, 0, sizeof(s_dump));
    if (const char* dump = std::getenv("VDEC_DUMP_STM")) read_dump_setting(dump);
    return 0;
}

ZV_U64 ZV_VdecDebugParamGet(ZV_VOID) { return s_u64VdecDebugEnv; }

const ZV_VDEC_DUMP_STM_T* ZV_VdecDumpStmGet(ZV_S32 grp) {
    if (grp < 0 || grp >= ZV_VDEC_MAX_GRP_NUM) return nullptr;
    return &s_dump[grp];
}

ZV_VOID ZV_VdecSaveGroupStream(ZV_S32 grp, const ZV_VDEC_STREAM_T* pStInputStream) {
    if (grp < 0 || grp >= ZV_VDEC_MAX_GRP_NUM || !s_dump[grp].bSaveEnable) return;
    ZV_VDEC_DUMP_STM_T& d = s_dump[grp];
    if (!pStInputStream) {
        VLOG_CR("VdGrp:%d, pStInputStream == NULL", grp);
        return;
    }
    char name[160];
    std::snprintf(name, sizeof(name), "%s/vdec_grp%d.stream", d.filePath, grp);
    struct stat st {};
    if (::stat(name, &st) != 0) {
        d.savedLen = 0;
    } else if (d.savedLen > d.maxFileLen) {
        return;
    }
    FILE* f = std::fopen(name, "ab");
    if (!f) {
        VLOG_CR("VdGrp:%d, fopen:%s failed", grp, name);
        return;
    }
    if (d.savedLen < d.maxFileLen && pStInputStream->pu8Addr && pStInputStream->u32StreamPackLen) {
        size_t n = std::fwrite(pStInputStream->pu8Addr, 1, pStInputStream->u32StreamPackLen, f);
        if (n < pStInputStream->u32StreamPackLen)
            VLOG_CR("VdGrp:%d, write failed. writeLen:%d, u32StreamPackLen:%d", grp, static_cast<int>(n),
                    pStInputStream->u32StreamPackLen);
        d.savedLen += static_cast<ZV_U32>(n);
    }
    std::fclose(f);
}

}  // extern "C"
