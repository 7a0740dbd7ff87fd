#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mem_mgr.hpp"
#include "skel_init.hpp"

namespace quil::skel {
namespace {

SKEL_MODEL_PATHS_T Paths(bool hvcp, bool face) {
    SKEL_MODEL_PATHS_T p;
    p.strDeployPath = "/models";
    if (hvcp) {
        p.strHvcpModelName = "hvcp_algo_model_V1.0.0.zvmodel";
        p.strHvcpModelPath = "/models/" + p.strHvcpModelName;
    }
    if (face) {
        p.strFaceModelName = "face_algo_model_V2.1.3.zvmodel";
        p.strFaceModelPath = "/models/" + p.strFaceModelName;
    }
    return p;
}

CMemMgr& Registry() { return CSingleton<CMemMgr>::GetInstance(); }

TEST(SkelInit, StatesAndModels) {
    CSKELInit none(Paths(false, false));
    EXPECT_EQ(none.Init(), QUIL_SKEL_ERR_ILLEGAL_PARAM);
    SKEL_MODEL_PATHS_T no_dir = Paths(true, false);
    no_dir.strDeployPath.clear();
    CSKELInit empty_dir(no_dir);
    EXPECT_EQ(empty_dir.Init(), QUIL_SKEL_ERR_ILLEGAL_PARAM);

    CSKELInit face(Paths(false, true));
    EXPECT_FALSE(face.HasModel(QUIL_SKEL_PPL_FACE));  // not yet initialised
    EXPECT_EQ(face.DeInit(), QUIL_SKEL_ERR_NOT_INIT);
    QUIL_SKEL_VERSION_INFO_T* version = nullptr;
    EXPECT_EQ(face.GetVersion(&version), QUIL_SKEL_ERR_NOT_INIT);
    ASSERT_EQ(face.Init(), 0);
    EXPECT_EQ(face.Init(), QUIL_SKEL_ERR_ALREADY_INIT);
    EXPECT_FALSE(face.HasModel(QUIL_SKEL_PPL_HVCP));
    EXPECT_TRUE(face.HasModel(QUIL_SKEL_PPL_FACE));
    EXPECT_FALSE(face.HasModel(3));
    EXPECT_EQ(face.GetModelPaths().strFaceModelPath, "/models/face_algo_model_V2.1.3.zvmodel");
    EXPECT_EQ(face.GetVersion(nullptr), QUIL_SKEL_ERR_NULL_POINTER);

    QUIL_SKEL_CAPABILITY_T* cap = nullptr;
    ASSERT_EQ(face.GetCapability(&cap), 0);
    ASSERT_EQ(cap->nPPLSize, 1u);
    EXPECT_EQ(cap->pstPPLs[0].ePPL, QUIL_SKEL_PPL_FACE);
    EXPECT_STREQ(cap->pstPPLs[0].pstrPPLName, "face_algo_model:V2.1.3:face_algo_ppl");
    EXPECT_EQ(cap->nPairSize, 0u);
    EXPECT_EQ(cap->pstPairs, nullptr);
    EXPECT_EQ(Registry().ReleaseMem(reinterpret_cast<uint64_t>(cap)), 0);
    EXPECT_EQ(Registry().ReleaseMem(reinterpret_cast<uint64_t>(cap)), -1);

    EXPECT_EQ(face.DeInit(), 0);
    EXPECT_FALSE(face.HasModel(QUIL_SKEL_PPL_FACE));
    EXPECT_TRUE(face.GetModelPaths().strFaceModelPath.empty());
}

TEST(SkelInit, VersionAndCapabilityRecordsAreSeparateAndReleased) {
    CSKELInit both(Paths(true, true));
    ASSERT_EQ(both.Init(), 0);
    const size_t before = Registry().GetCount();
    QUIL_SKEL_VERSION_INFO_T* v1 = nullptr;
    QUIL_SKEL_VERSION_INFO_T* v2 = nullptr;
    ASSERT_EQ(both.GetVersion(&v1), 0);
    ASSERT_EQ(both.GetVersion(&v2), 0);
    EXPECT_NE(v1, v2);
    EXPECT_STREQ(v1->pstrVersion, "QUIL_SKEL_V1.0.0");
    EXPECT_EQ(v1->nPairSize, 0u);
    EXPECT_EQ(v1->pstPairs, nullptr);
    QUIL_SKEL_CAPABILITY_T* cap = nullptr;
    ASSERT_EQ(both.GetCapability(&cap), 0);
    ASSERT_EQ(cap->nPPLSize, 2u);
    EXPECT_EQ(cap->pstPPLs[0].ePPL, QUIL_SKEL_PPL_HVCP);
    EXPECT_STREQ(cap->pstPPLs[0].pstrPPLName, "hvcp_algo_model:V1.0.0:hvcp_algo_ppl");
    EXPECT_EQ(cap->pstPPLs[1].ePPL, QUIL_SKEL_PPL_FACE);
    EXPECT_EQ(Registry().GetCount(), before + 3);
    EXPECT_EQ(Registry().ReleaseMem(reinterpret_cast<uint64_t>(v1)), 0);
    EXPECT_EQ(Registry().ReleaseMem(reinterpret_cast<uint64_t>(v2)), 0);
    EXPECT_EQ(Registry().ReleaseMem(reinterpret_cast<uint64_t>(cap)), 0);
    EXPECT_EQ(Registry().GetCount(), before);

    // An unknown memory type frees nothing; a lost context frees nothing.
    auto* raw = static_cast<QUIL_SKEL_VERSION_INFO_T*>(std::calloc(1, sizeof(QUIL_SKEL_VERSION_INFO_T)));
    both.InitMemCallback(reinterpret_cast<uint64_t>(raw), 2);
    init_mem_callback(reinterpret_cast<uint64_t>(raw), nullptr, 0);
    init_mem_callback(reinterpret_cast<uint64_t>(raw), &both, 0);  // frees it
}

TEST(SkelInit, PipelineNames) {
    const struct {
        const char* file;
        const char* suffix;
        const char* name;
    } cases[] = {
        {"hvcp_algo_model_V2.1.3.zvmodel", "hvcp_algo_ppl", "hvcp_algo_model:V2.1.3:hvcp_algo_ppl"},
        {"V2.hvcp_algo_model.zvmodel", "hvcp_algo_ppl", "V2.hvcp_algo_model:hvcp_algo_ppl"},
        {"face_algo_model", "face_algo_ppl", "face_algo_model:face_algo_ppl"},
    };
    for (const auto& c : cases) {
        char* name = BuildPipelineName(c.file, c.suffix);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name) << c.file;
        std::free(name);
    }
}

}  // namespace
}  // namespace quil::skel
