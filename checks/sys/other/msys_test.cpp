// quil_ut_msys: the card's link table (1) and time stamps through libquil_sys: elapsed time (3),
// synchronisation inside (4) and outside (5) the accepted window, the time base (6).
#include <cstdlib>
#include <cstring>

#include "sys/common/sys_frame.hpp"

namespace {

// Checks links between modules and the card's clock, with two styles of verdict. The link case
// stops at the first unexpected answer, and its `links` record lets it remove what it had made.
// The clock cases count failures and go on; tally then deinitialises the library and turns the
// count into the result. Both styles start with this function, and a false from it means the
// library is not up, so the callers return at once without clean-up.
bool opening(const char* begin) {
    std::printf("%s\n", begin);
    const ZV_S32 ret = QUIL_SYS_Init();
    if (ret != 0) {
        std::printf("QUIL_SYS_Init fail!!ret:0x%x\n", ret);
        return false;
    }
    std::printf("QUIL_SYS_Init success!\n");
    return true;
}

ZV_MOD_INFO_T mod(ZV_MOD_ID_E id, ZV_S32 grp, ZV_S32 chn) {
    ZV_MOD_INFO_T m;
    // Clearing the whole structure first leaves no random bytes in anything the three assignments
    // do not cover.
    std::memset(&m, 0, sizeof m);
    m.enModId = id;
    m.s32GrpId = grp;
    m.s32ChnId = chn;
    return m;
}

// Links case 1 made and has not removed yet: a failed run takes them back.
struct links {
    // Pairs are stored by value in the order the links were made, so src and dst can be reused for
    // later stages without changing what is recorded.
    std::vector<std::pair<ZV_MOD_INFO_T, ZV_MOD_INFO_T>> held;
    void made(const ZV_MOD_INFO_T& s, const ZV_MOD_INFO_T& d) { held.emplace_back(s, d); }
    // Drops the newest entry, so it fits just when the link removed was the last one made, and
    // held must not be empty.
    void gone() { held.pop_back(); }
    int fail() {
        // Links are removed newest first. The results are ignored, as the case has failed already,
        // and the -1 lets callers write return l.fail().
        for (auto it = held.rbegin(); it != held.rend(); ++it) QUIL_SYS_UnLink(&it->first, &it->second);
        held.clear();
        QUIL_SYS_Deinit();
        std::printf("quil_msys_test_0001 end failed!\n");
        return -1;
    }
};

int quil_msys_test_0001(ZV_S32) {
    ZV_LINK_DEST_T dest;
    std::memset(&dest, 0, sizeof dest);
    if (!opening("quil_msys_test_0001 begin")) return -1;
    links l;
    ZV_S32 ret = 0;
    // stage 1: a supported link
    ZV_MOD_INFO_T src = mod(ZV_ID_VIN, 0, 2), dst = mod(ZV_ID_IVPS, 1, 2);
    if ((ret = QUIL_SYS_Link(&src, &dst)) != 0) {
        std::printf("QUIL_SYS_Link failed 1,ret:0x%x\n", ret);
        return l.fail();
    }
    // Recorded right after success, so that a failing step from here on removes the link.
    l.made(src, dst);
    if ((ret = QUIL_SYS_UnLink(&src, &dst)) != 0) {
        std::printf("QUIL_SYS_UnLink failed 1,ret:0x%x\n", ret);
        return l.fail();
    }
    l.gone();
    // stage 2: a direction the card does not support
    src = mod(ZV_ID_IVPS, 0, 2);
    dst = mod(ZV_ID_VIN, 1, 2);
    // The modules of stage 1 have changed places: IVPS is now the source and VIN the destination.
    // A success here is the failure, and the link is recorded first so that fail() can undo it.
    if (QUIL_SYS_Link(&src, &dst) == 0) {
        l.made(src, dst);
        std::printf("we expect QUIL_SYS_Link return error code but it not!\n");
        return l.fail();
    }
    // The link was refused, so removing it must be refused as well.
    if (QUIL_SYS_UnLink(&src, &dst) == 0) {
        std::printf("we expect QUIL_SYS_UnLink return error code but it not!\n");
        return l.fail();
    }
    // stage 3: one source per destination
    src = mod(ZV_ID_VIN, 0, 1);
    // Differs from src in the channel alone, 2 instead of 1, so it counts as another source.
    const ZV_MOD_INFO_T src2 = mod(ZV_ID_VIN, 0, 2);
    dst = mod(ZV_ID_IVPS, 1, 2);
    if ((ret = QUIL_SYS_Link(&src, &dst)) != 0) {
        std::printf("QUIL_SYS_Link failed 2,ret:0x%x\n", ret);
        return l.fail();
    }
    l.made(src, dst);
    // dst is taken by src at this point. Should the second link be accepted, both are in held and
    // both are removed.
    if (QUIL_SYS_Link(&src2, &dst) == 0) {
        l.made(src2, dst);
        std::printf("we expect QUIL_SYS_Link return error code but it not!\n");
        return l.fail();
    }
    // The refused attempt must have left the first link intact, or this removal fails.
    if ((ret = QUIL_SYS_UnLink(&src, &dst)) != 0) {
        std::printf("QUIL_SYS_UnLink failed 2,ret:0x%x\n", ret);
        return l.fail();
    }
    l.gone();
    // stage 4: one source, two destinations
    src = mod(ZV_ID_VIN, 0, 1);
    dst = mod(ZV_ID_IVPS, 0, 1);
    const ZV_MOD_INFO_T dst2 = mod(ZV_ID_VENC, 0, 2);
    if ((ret = QUIL_SYS_Link(&src, &dst)) != 0) {
        std::printf("QUIL_SYS_Link failed 3,ret:0x%x\n", ret);
        return l.fail();
    }
    l.made(src, dst);
    if ((ret = QUIL_SYS_Link(&src, &dst2)) != 0) {
        std::printf("QUIL_SYS_Link failed 4,ret:0x%x\n", ret);
        return l.fail();
    }
    l.made(src, dst2);
    ZV_MOD_INFO_T back;
    std::memset(&back, 0, sizeof back);
    // back was zeroed and src has channel 1, so a call that reports success without filling back
    // cannot pass the comparison.
    ret = QUIL_SYS_GetLinkByDest(&dst, &back);
    if (ret != 0 || back.enModId != src.enModId || back.s32GrpId != src.s32GrpId || back.s32ChnId != src.s32ChnId) {
        std::printf("QUIL_SYS_GetLinkByDest failed,ret:0x%x\n", ret);
        return l.fail();
    }
    ret = QUIL_SYS_GetLinkBySrc(&src, &dest);
    // The destinations are expected in the order they were linked, IVPS at index 0 and VENC at
    // index 1. Their module ids are compared, not their groups or channels.
    if (ret != 0 || dest.u32DestNum != 2 || dest.astDestMod[0].enModId != ZV_ID_IVPS ||
        dest.astDestMod[1].enModId != ZV_ID_VENC) {
        std::printf("QUIL_SYS_GetLinkBySrc failed,ret:0x%x\n", ret);
        return l.fail();
    }
    if ((ret = QUIL_SYS_UnLink(&src, &dst)) != 0) {
        std::printf("QUIL_SYS_UnLink failed 3,ret:0x%x\n", ret);
        return l.fail();
    }
    // The older of the two links went first, so gone() would drop the wrong entry. Erasing the
    // front leaves the link to dst2, which gone() takes out below.
    l.held.erase(l.held.begin());
    if ((ret = QUIL_SYS_UnLink(&src, &dst2)) != 0) {
        std::printf("QUIL_SYS_UnLink failed 4,ret:0x%x\n", ret);
        return l.fail();
    }
    l.gone();
    if ((ret = QUIL_SYS_Deinit()) != 0) {
        std::printf("QUIL_SYS_Deinit fail!!ret:0x%x\n", ret);
        return l.fail();
    }
    std::printf("QUIL_SYS_Deinit success!\n");
    std::printf("quil_msys_test_0001 end success!\n");
    return 0;
}

// Passes without touching the card. It keeps position 2 filled, since the case number is the
// position in the table and the later cases would otherwise move up.
int quil_msys_test_0002(ZV_S32) { return 0; }

int deviation(ZV_U64 a, ZV_U64 b, long long minus = 0) {
    // The unsigned subtraction may wrap, and reading its low 32 bits as signed restores a negative
    // difference: a = 990 and b = 1000 give -10, so 10 is returned. With a = 1010200, b = 1000000
    // and minus = 10000 the result is 200. The true difference has to fit a signed 32-bit number.
    const auto diff = static_cast<int32_t>(static_cast<uint32_t>(a - b - static_cast<ZV_U64>(minus)));
    return std::abs(diff);
}

bool cur_pts(ZV_U64* pts) {
    if (QUIL_SYS_GetCurPTS(pts) != 0) {
        std::printf("QUIL_SYS_GetCurPTS failed\n");
        return false;
    }
    return true;
}

// The tally of cases 3 to 6: Total is Pass plus Fail.
int tally(const char* end_fmt, int total, int fails) {
    // A failed deinitialisation fails the case even when no check failed, and the totals are then
    // not printed. end_fmt must hold three %d, for total, passed and failed.
    const ZV_S32 ret = QUIL_SYS_Deinit();
    if (ret != 0) {
        std::printf("QUIL_SYS_Deinit fail!!ret:0x%x\n", ret);
        return -1;
    }
    std::printf("QUIL_SYS_Deinit success!\n");
    std::printf(end_fmt, total, total - fails, fails);
    std::printf("\n");
    return fails == 0 ? 0 : -1;
}

int quil_msys_test_0003(ZV_S32) {
    if (!opening("quil_msys_test_0003 begin")) return -1;
    // Both are microseconds. An elapsed time of 25000 deviates by 15000 and still passes, while
    // 26000 deviates by 16000 and fails.
    constexpr int k_delay = 10000, k_tolerance = 15000;
    int fails = 0;
    for (int i = 0; i < 100; ++i) {
        ZV_U64 start = 0, end = 0;
        if (!cur_pts(&start)) {
            // A failed reading uses up the iteration: it adds one failure and goes on, so the
            // count cannot exceed the 100 given to tally.
            ++fails;
            continue;
        }
        ::usleep(k_delay);
        if (!cur_pts(&end)) {
            ++fails;
            continue;
        }
        const int dev = deviation(end, start, k_delay);
        if (dev > k_tolerance) {
            std::printf("%d test failed!end_pts:%lld, start_pts:%lld, delay_time_us:%d, delta_us:%d\n", i,
                        static_cast<long long>(end), static_cast<long long>(start), k_delay, dev);
            ++fails;
        }
    }
    return tally("quil_msys_test_0003 end.Total:%d, Pass:%d, Fail:%d", 100, fails);
}

// Cases 4 and 5: 50 iterations of two synchronisations, each counted. `accepted` tells whether
// the card must take them.
int sync_case(const char* begin, const char* end_fmt, long long ahead, long long behind, bool accepted) {
    if (!opening(begin)) return -1;
    int fails = 0;
    for (int i = 0; i < 50; ++i) {
        // Two steps in each of 50 iterations make the 100 checks reported to tally, with at most
        // one failure per step.
        for (int step = 0; step < 2; ++step) {
            // The clock is read anew for each step, so the second target is relative to the time
            // after the first synchronisation.
            ZV_U64 pts = 0;
            if (!cur_pts(&pts)) {
                ++fails;
                continue;
            }
            // Step 0 aims ahead of the clock and step 1 behind it. In case 4 a reading of 1000000
            // gives 1001000 in step 0, and the same reading in step 1 would give 999990.
            const ZV_U64 target = step == 0 ? pts + static_cast<ZV_U64>(ahead) : pts - static_cast<ZV_U64>(behind);
            const ZV_S32 ret = QUIL_SYS_SyncPTS(target);
            if (accepted && ret != 0) {
                std::printf("QUIL_SYS_SyncPTS failed %d,ret:0x%x\n", step + 1, ret);
                ++fails;
            } else if (!accepted && ret == 0) {
                std::printf("we expect QUIL_SYS_SyncPTS return error code but it not!\n");
                ++fails;
            }
        }
    }
    return tally(end_fmt, 100, fails);
}

int quil_msys_test_0004(ZV_S32) {
    return sync_case("quil_msys_test_0004 begin", "quil_msys_test_0004 end.Total:%d, Pass:%d, Fail:%d", 1000, 10, true);
}
int quil_msys_test_0005(ZV_S32) {
    return sync_case("quil_msys_test_0005 begin", "quil_msys_test_0005 end.Total:%d, Pass:%d, Fail:%d", 5000, 5000,
                     false);
}

int quil_msys_test_0006(ZV_S32) {
    if (!opening("quil_msys_test_0006 begin")) return -1;
    constexpr int k_tolerance = 1000;
    ZV_U64 base = 12345678;
    int fails = 0;
    for (int i = 0; i < 100; ++i) {
        // The step grows with i: 0, 100, 200 and so on up to 9900. The base thus ends at 12345678
        // + 495000 = 12840678, and it advances even when the previous iteration failed.
        base += 100 * static_cast<ZV_U64>(i);
        if (QUIL_SYS_InitPTSBase(base) != 0) {
            std::printf("QUIL_SYS_InitPTSBase failed\n");
            ++fails;
            continue;
        }
        ZV_U64 cur = 0;
        if (!cur_pts(&cur)) {
            ++fails;
            continue;
        }
        // The clock may already have run on between the two calls, so a reading up to 1000 away
        // from the base is accepted.
        if (deviation(cur, base) > k_tolerance) {
            std::printf("%d test failed!cur_pts:%lld, new_pts_base:%lld, delta_us:%d\n", i, static_cast<long long>(cur),
                        static_cast<long long>(base), k_tolerance);
            ++fails;
        }
    }
    return tally("quil_msys_test_0006 end.Total:%d, Pass:%d, Fail:%d", 100, fails);
}

}  // namespace

int main(int argc, char** argv) {
    const sys_check::program prog{"quil_ut_msys",
                                  {quil_msys_test_0001, quil_msys_test_0002, quil_msys_test_0003, quil_msys_test_0004,
                                   quil_msys_test_0005, quil_msys_test_0006}};
    return sys_check::run(prog, argc, argv);
}
