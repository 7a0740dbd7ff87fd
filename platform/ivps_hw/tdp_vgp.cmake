# ---- the TDP and VGP engine models (zv_tdp, zv_vgp) ----
add_library(quil_tdp_vgp_hw STATIC ${CMAKE_CURRENT_LIST_DIR}/src/tdp_model.cpp ${CMAKE_CURRENT_LIST_DIR}/src/tdp_pass.cpp
            ${CMAKE_CURRENT_LIST_DIR}/src/vgp_model.cpp ${CMAKE_CURRENT_LIST_DIR}/src/vgp_pass.cpp)
target_include_directories(quil_tdp_vgp_hw PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(quil_tdp_vgp_hw PUBLIC quil_kernel quil_hw PRIVATE quil_ivps_fbc)
if(QUIL_BUILD_TESTS)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests ${CMAKE_CURRENT_BINARY_DIR}/tdp_vgp_tests)
endif()
