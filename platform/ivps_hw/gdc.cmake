# The GDC engine hardware model of the emulated card.
add_library(quil_gdc_hw STATIC ${CMAKE_CURRENT_LIST_DIR}/src/gdc_model.cpp ${CMAKE_CURRENT_LIST_DIR}/src/gdc_pixels.cpp
            ${CMAKE_CURRENT_LIST_DIR}/src/gdc_bands.cpp)
target_include_directories(quil_gdc_hw PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(quil_gdc_hw PUBLIC quil_kernel quil_hw PRIVATE quil_ivps_fbc)
