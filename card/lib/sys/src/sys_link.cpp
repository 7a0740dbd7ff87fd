// Links, FIFO status and the PTS debug buffers on "/dev/zv_sys".
#include <cstring>

#include "common.hpp"
#include "sys_ioc.hpp"

namespace zv::sys {

namespace {

// One link or FIFO command under SYS_LINK_MUTEX; the driver's result. A refusal is logged at
// `level` ("I" lines for the lookups, where a missing link is an ordinary answer).
int link_command(const char* name, unsigned long cmd, ioc::sys_link_ioc_param* param, bool quiet_refusal,
                 const char* func) {
    // The descriptor is checked before the record, so a call made while the device is closed gets
    // the not-ready code even if its record is null too.
    int fd = zv_sys_dev_fd();
    if (fd < 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: /dev/zv_sys is not ready\n", func,
                           __LINE__);
        return static_cast<int>(ZV_ERR_SYS_LNK_NOT_READY);
    }
    if (!param) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: param is NULL\n", func, __LINE__);
        return static_cast<int>(ZV_ERR_SYS_LNK_NULL_PTR);
    }
    int rc;
    {
        // The lock's scope ends right after the ioctl: the result is judged and logged outside it,
        // so a slow log line never holds up another link command.
        ZV_AREA_LOCK(g_link_mutex);
        // The command number does not tell the record's length: ioc::link is 0xC0087031, whose
        // size field says 8, while the record has 200 bytes. Both sides must therefore agree on
        // the layout, which the assertions in sys_ioc.hpp pin down.
        rc = dev_ioctl(fd, cmd, param);
    }
    if (rc != 0) {
        // Only the level differs, the result is returned either way. With no log area mapped and
        // the starting level SYS_LOG_WARN, the quiet variant prints nothing.
        if (quiet_refusal)
            ZV_SYS_LogPrint_Ex(SYS_LOG_INFO, "MSYS", ZV_ID_SYS, "[I][%32s][%4d]: ioctl %s failed\n", func, __LINE__,
                               name);
        else
            ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: ioctl %s failed\n", func, __LINE__,
                               name);
    }
    return rc;
}

// __func__ is taken here and not in link_command, so the log line names this wrapper; the line
// number printed beside it is still link_command's.
int ioctl_sys_link(ioc::sys_link_ioc_param* p) {
    return link_command("SYS_IOC_LINK", ioc::link, p, false, __func__);
}
int ioctl_sys_unlink(ioc::sys_link_ioc_param* p) {
    return link_command("SYS_IOC_UNLINK", ioc::unlink, p, false, __func__);
}
// Passes true for quiet_refusal, as asking for the source of an unlinked destination is a normal
// question.
int ioctl_sys_get_link_by_dest(ioc::sys_link_ioc_param* p) {
    return link_command("SYS_IOC_GET_LINK_BY_DEST", ioc::get_link_by_dest, p, true, __func__);
}
int ioctl_sys_get_link_by_src(ioc::sys_link_ioc_param* p) {
    return link_command("SYS_IOC_GET_LINK_BY_SRC", ioc::get_link_by_src, p, true, __func__);
}
// Shares the link record and its mutex, but unlike the two lookups a refusal counts as an error.
int ioctl_sys_query_fifo_status(ioc::sys_link_ioc_param* p) {
    return link_command("SYS_IOC_QUERY_FIFO_STATUS", ioc::query_fifo_status, p, false, __func__);
}

// One PTS debug command under SYS_PTS_MUTEX; the driver's result.
int pts_command(const char* name, unsigned long cmd, ioc::sys_pts_ioc_param* param, bool needs_param,
                const char* func) {
    int fd = zv_sys_dev_fd();
    if (fd < 0) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: /dev/zv_sys is not ready\n", func,
                           __LINE__);
        return static_cast<int>(ZV_ERR_SYS_PTS_NOT_READY);
    }
    // Null is accepted only when needs_param is false, as for the dump command, which is built
    // with _IO and carries no record.
    if (needs_param && !param) {
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: param is NULL\n", func, __LINE__);
        return static_cast<int>(ZV_ERR_SYS_PTS_NULL_PTR);
    }
    int rc;
    {
        // A different mutex from the link commands', so recording time stamps does not wait for a
        // link command in this library.
        ZV_AREA_LOCK(g_pts_mutex);
        rc = dev_ioctl(fd, cmd, param);
    }
    if (rc != 0)
        ZV_SYS_LogPrint_Ex(SYS_LOG_ERROR, "MSYS", ZV_ID_SYS, "[E][%32s][%4d]: ioctl %s failed\n", func, __LINE__, name);
    return rc;
}

// Either end may be null and then stays zero, which is how the lookups leave out the end they ask
// for or do not use.
ioc::sys_link_ioc_param link_record(const ZV_MOD_INFO_T* src, const ZV_MOD_INFO_T* dst) {
    ioc::sys_link_ioc_param p;
    // Clears padding and answer fields too, so no leftover stack bytes reach the driver.
    std::memset(&p, 0, sizeof(p));
    if (src) p.stSrc = *src;
    if (dst) p.stDst = *dst;
    return p;
}

// Reads `mod` unchecked: callers must refuse null first. Fields they do not set stay zero.
ioc::sys_pts_ioc_param pts_record(const ZV_MOD_INFO_T* mod) {
    ioc::sys_pts_ioc_param p;
    std::memset(&p, 0, sizeof(p));
    p.stModInfo = *mod;
    return p;
}

}  // namespace

}  // namespace zv::sys

using namespace zv::sys;

extern "C" {

ZV_S32 ZV_SYS_Link(const ZV_MOD_INFO_T* pSrc, const ZV_MOD_INFO_T* pDest) {
    // Checked here because link_record would quietly turn a null end into a zeroed one.
    if (!pSrc || !pDest) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_LNK_NULL_PTR);
    }
    auto p = link_record(pSrc, pDest);
    int rc = ioctl_sys_link(&p);
    // The cast shows negative results as their bit pattern, so -1 prints as 0xffffffff. This line
    // comes on top of the one link_command has logged.
    if (rc != 0) MSYS_ERR("Link failed,ret=0x%x.\n", static_cast<unsigned>(rc));
    return rc;
}

ZV_S32 ZV_SYS_UnLink(const ZV_MOD_INFO_T* pSrc, const ZV_MOD_INFO_T* pDest) {
    if (!pSrc || !pDest) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_LNK_NULL_PTR);
    }
    auto p = link_record(pSrc, pDest);
    int rc = ioctl_sys_unlink(&p);
    if (rc != 0) MSYS_ERR("UnLink failed,ret=0x%x.\n", static_cast<unsigned>(rc));
    return rc;
}

ZV_S32 ZV_SYS_GetLinkByDest(const ZV_MOD_INFO_T* pDest, ZV_MOD_INFO_T* pSrc) {
    if (!pDest || !pSrc) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_LNK_NULL_PTR);
    }
    // The source goes in zeroed and is read back from the same record after the ioctl.
    auto p = link_record(nullptr, pDest);
    int rc = ioctl_sys_get_link_by_dest(&p);
    // On failure the function leaves before the copy, so the caller's *pSrc keeps its old content.
    if (rc != 0) {
        MSYS_INFO("Get link by dest failed,ret=0x%x.\n", static_cast<unsigned>(rc));
        return rc;
    }
    *pSrc = p.stSrc;
    return 0;
}

ZV_S32 ZV_SYS_GetLinkBySrc(const ZV_MOD_INFO_T* pSrc, ZV_LINK_DEST_T* pLinkDest) {
    if (!pSrc || !pLinkDest) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_LNK_NULL_PTR);
    }
    // Only the source is given; the answer comes back in stDestInfo, which is copied out whole,
    // and only on success.
    auto p = link_record(pSrc, nullptr);
    int rc = ioctl_sys_get_link_by_src(&p);
    if (rc != 0) {
        MSYS_INFO("Get link by src failed,ret=0x%x.\n", static_cast<unsigned>(rc));
        return rc;
    }
    *pLinkDest = p.stDestInfo;
    return 0;
}

ZV_S32 ZV_SYS_QueryFifoStatus(const ZV_MOD_INFO_T* pSrc, sys_fifo_status_result* pStatus) {
    if (!pSrc || !pStatus) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_LNK_NULL_PTR);
    }
    // The destination stays zero here; the status is read from stFifoStatus, at byte 24 of the
    // record.
    auto p = link_record(pSrc, nullptr);
    int rc = ioctl_sys_query_fifo_status(&p);
    if (rc != 0) {
        MSYS_ERR("Query fifo status failed.\n");
        return rc;
    }
    *pStatus = p.stFifoStatus;
    return 0;
}

ZV_S32 ZV_SYS_AllocPTSBuffer(const ZV_MOD_INFO_T* pModInfo, ZV_U32 u32BufNum) {
    if (!pModInfo) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_PTS_NULL_PTR);
    }
    auto p = pts_record(pModInfo);
    // The count is handed on unchecked, zero included; accepting or refusing it is left to the
    // driver.
    p.u32BufNum = u32BufNum;
    // PTS commands have no wrapper functions of their own, so the name for the log line is given
    // as a literal.
    int rc = pts_command("SYS_IOC_ALLOC_PTS_BUFFER", ioc::alloc_pts_buffer, &p, true, "ioctl_sys_alloc_pts_buffer");
    if (rc != 0) MSYS_ERR("Alloc pts buffer failed.\n");
    return rc;
}

ZV_S32 ZV_SYS_FreePTSBuffer(const ZV_MOD_INFO_T* pModInfo) {
    if (!pModInfo) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_PTS_NULL_PTR);
    }
    // The module alone selects what to free; u32BufNum stays zero.
    auto p = pts_record(pModInfo);
    int rc = pts_command("SYS_IOC_FREE_PTS_BUFFER", ioc::free_pts_buffer, &p, true, "ioctl_sys_free_pts_buffer");
    if (rc != 0) MSYS_ERR("Free pts buffer failed.\n");
    return rc;
}

ZV_S32 ZV_SYS_RecordPTS(const ZV_MOD_INFO_T* pModInfo, ZV_U64 u64FrameId, ZV_U64 u64SeqNum, ZV_U32 u32BlockId,
                        ZV_U32 u32Index, ZV_U64 u64TimeStamp) {
    if (!pModInfo) {
        MSYS_ERR("Params is invalid.\n");
        return static_cast<ZV_S32>(ZV_ERR_SYS_PTS_NULL_PTR);
    }
    // Every field but u32BufNum is filled from the arguments, with no range checks on this side.
    auto p = pts_record(pModInfo);
    p.u64FrameId = u64FrameId;
    p.u64SeqNum = u64SeqNum;
    p.u32BlockId = u32BlockId;
    p.u32Index = u32Index;
    p.u64TimeStamp = u64TimeStamp;
    int rc = pts_command("SYS_IOC_RECORD_PTS", ioc::record_pts, &p, true, "ioctl_sys_record_pts");
    if (rc != 0) MSYS_ERR("Record pts failed.\n");
    return rc;
}

ZV_S32 ZV_SYS_DumpAllPTSBuffer(ZV_VOID) {
    // Null is passed through to the ioctl, and `false` keeps pts_command from refusing it.
    int rc = pts_command("SYS_IOC_DUMP_ALL_PTS_BUFFER", ioc::dump_all_pts_buffer, nullptr, false,
                         "ioctl_sys_dump_all_pts_buffer");
    if (rc != 0) MSYS_ERR("Dump all pts buffer failed.\n");
    return rc;
}

}  // extern "C"
