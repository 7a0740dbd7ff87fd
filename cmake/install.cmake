# What `cmake --install` puts where (included after every folder, when every target exists):
#   bin/                     host programs: tools, samples, check programs, quil_emu
#   lib/                     host libraries and the shared libraries they load
#   lib/quil/                the card's libraries, which the card's programs load
#   libexec/quil/            the emulated platform's programs and the card's programs
#   include/quil/            the public headers
#   lib/cmake/quil/          the CMake package: find_package(quil CONFIG), targets quil::<name>
#   lib/pkgconfig/           quil-<name>.pc for each host library libquil_<name>
#   share/quil/              the reference model
#   share/doc/quil/examples  the README's own-program example
# Every installed program and library finds the libraries it loads through a RUNPATH relative
# to its own folder ($ORIGIN), so the tree works wherever it is copied.

# The host libraries a program links, as libquil_<name>: the package's components.
set(QUIL_COMPONENTS rt npu ivps venc vdec ive dsp dmadim sys lite ppl skel)
set(QUIL_CXX_COMPONENTS lite ppl)  # C++17 interfaces
set(_quil_describe_rt "host runtime: devices, contexts, streams, card memory, model engine (quil*, quilrt*)")
set(_quil_describe_npu "NPU proxy (QUIL_ENGINE_*)")
set(_quil_describe_ivps "image-processing proxy (QUIL_IVPS_*, QUIL_PyraLite_*)")
set(_quil_describe_venc "video encoder proxy (QUIL_VENC_*)")
set(_quil_describe_vdec "video decoder proxy (QUIL_VDEC_*)")
set(_quil_describe_ive "vision engine proxy (QUIL_IVE_*)")
set(_quil_describe_dsp "DSP proxy (QUIL_DSP_*)")
set(_quil_describe_dmadim "DMA proxy (QUIL_DMADIM_*, QUIL_DMA_*)")
set(_quil_describe_sys "card system and pool proxy (QUIL_SYS_*, QUIL_POOL_*)")
set(_quil_describe_lite "lite media pipeline (quillite::, C++17)")
set(_quil_describe_ppl "transcode and hvcp pipelines (quil_ppl_*, C++17)")
set(_quil_describe_skel "skeleton analysis (QUIL_SKEL_*)")

set(QUIL_HOST_PROGRAMS quil_smi quil_benchmark quil_emu quil_rt_demo quil_media_demo quil_vdec_sample
  quil_decode_to_file quil_decode_example quil_encode_file quil_ut_pkg quil_ut_npu quil_ut_rt_memory quil_ut_rt_engine quil_ut_pool quil_ut_cmm quil_ut_msys)
# quil_emu finds the bus here, the bus the card kernel, the card kernel the daemon and the worker.
set(QUIL_PLATFORM_PROGRAMS quil_emu_bus quil_card_kernel quil_card_top quil_daemon quil_worker zv_vdec_sample)
# card libraries that no installed program links, which card programs of their own load
set(QUIL_CARD_LIBRARIES zv_utility)

# The project's shared libraries that `roots` load, directly or through the static and object
# libraries they link, in `out`.
function(quil_shared_closure out)
  set(found "")
  set(seen "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    if(t MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(t ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(real ${t} ALIASED_TARGET)
    if(real)
      list(APPEND todo ${real})
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND found ${t})
    endif()
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links iface)
      if(l AND NOT l MATCHES "^::@" AND NOT l MATCHES "-NOTFOUND$")
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(quil_keep_targets out)
  set(kept "")
  foreach(t IN LISTS ARGN)
    if(TARGET ${t})
      list(APPEND kept ${t})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

set(_quil_host_libs "")
foreach(c IN LISTS QUIL_COMPONENTS)
  list(APPEND _quil_host_libs quil_${c})
endforeach()
quil_keep_targets(_quil_host_programs ${QUIL_HOST_PROGRAMS})
quil_keep_targets(_quil_platform_programs ${QUIL_PLATFORM_PROGRAMS})
quil_shared_closure(_quil_lib_targets ${_quil_host_libs} ${_quil_host_programs})
quil_shared_closure(_quil_card_lib_targets ${_quil_platform_programs} ${QUIL_CARD_LIBRARIES})
list(REMOVE_ITEM _quil_card_lib_targets ${_quil_lib_targets})

# RUNPATHs, relative to each folder
quil_install_relative(_bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
quil_install_relative(_programs_to_lib ${QUIL_INSTALL_PROGRAMS_DIR} ${CMAKE_INSTALL_LIBDIR})
quil_install_relative(_programs_to_card_lib ${QUIL_INSTALL_PROGRAMS_DIR} ${QUIL_INSTALL_CARD_LIBDIR})
quil_install_relative(_card_lib_to_lib ${QUIL_INSTALL_CARD_LIBDIR} ${CMAKE_INSTALL_LIBDIR})
set_target_properties(${_quil_lib_targets} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(${_quil_host_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
if(_quil_card_lib_targets)
  set_target_properties(${_quil_card_lib_targets} PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/${_card_lib_to_lib}")
endif()
set_target_properties(${_quil_platform_programs} PROPERTIES
  INSTALL_RPATH "$ORIGIN/${_programs_to_card_lib}:$ORIGIN/${_programs_to_lib}")

install(TARGETS ${_quil_lib_targets} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${_quil_card_lib_targets} LIBRARY DESTINATION ${QUIL_INSTALL_CARD_LIBDIR})
install(TARGETS ${_quil_host_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${_quil_platform_programs} RUNTIME DESTINATION ${QUIL_INSTALL_PROGRAMS_DIR})

# Public headers: the runtime's and the proxies' (with the card SDK headers they include), the
# lite pipeline's and the two toolkit headers it includes, the transcode pipeline's.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/external/ ${PROJECT_SOURCE_DIR}/header/external/
  DESTINATION ${QUIL_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/lite/include/quillite DESTINATION ${QUIL_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PROJECT_SOURCE_DIR}/toolkit/thread/threadx.hpp ${PROJECT_SOURCE_DIR}/toolkit/singleton/singleton.hpp
  ${PROJECT_SOURCE_DIR}/host/ppl/include/quil_ppl_api.hpp DESTINATION ${QUIL_INSTALL_INCLUDEDIR})

if(TARGET quil_reference_model)
  get_directory_property(_reference_dir DIRECTORY ${PROJECT_SOURCE_DIR}/checks/npu DEFINITION QUIL_REFERENCE_DIR)
  install(FILES ${_reference_dir}/reference.zvmodel DESTINATION ${CMAKE_INSTALL_DATADIR}/quil)
  # its input and expected output, laid out for quil_benchmark -i/-o/-l (--verify)
  install(DIRECTORY ${_reference_dir}/stimuli DESTINATION ${CMAKE_INSTALL_DATADIR}/quil)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/sample/decode_to_file/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/sample/decode_to_file/decode_to_file.c
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/decode_to_file)

# The CMake package and the pkg-config files: one entry per component, its library and the
# components its interface links (the quil libraries among the target's public links).
set(QUIL_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quil)
set(QUIL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
quil_install_relative(QUIL_CONFIG_TO_PREFIX ${QUIL_CONFIG_DIR} .)
quil_install_relative(_pc_to_prefix ${QUIL_PKGCONFIG_DIR} .)
set(QUIL_CONFIG_COMPONENTS "")
foreach(c IN LISTS QUIL_COMPONENTS)
  set(t quil_${c})
  get_target_property(name ${t} OUTPUT_NAME)
  if(NOT name)
    set(name ${t})
  endif()
  get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
  set(deps "")
  set(requires "")
  foreach(l IN LISTS iface)
    if(l MATCHES "^quil_(.*)$" AND CMAKE_MATCH_1 IN_LIST QUIL_COMPONENTS)
      list(APPEND deps quil::${CMAKE_MATCH_1})
      list(APPEND requires quil-${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(language C)
  if(c IN_LIST QUIL_CXX_COMPONENTS)
    set(language CXX)
  endif()
  string(APPEND QUIL_CONFIG_COMPONENTS
    "_quil_import(${c} ${language} ${CMAKE_SHARED_LIBRARY_PREFIX}${name}${CMAKE_SHARED_LIBRARY_SUFFIX} \"${deps}\")\n")

  string(REPLACE ";" " " QUIL_PC_REQUIRES "${requires}")
  set(QUIL_PC_NAME quil-${c})
  set(QUIL_PC_DESCRIPTION "${_quil_describe_${c}}")
  set(QUIL_PC_LIB ${name})
  set(QUIL_PC_TO_PREFIX ${_pc_to_prefix})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quil.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/quil-${c}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/quil-${c}.pc DESTINATION ${QUIL_PKGCONFIG_DIR})
endforeach()

string(REPLACE ";" ", " QUIL_COMPONENTS_TEXT "${QUIL_COMPONENTS}")
include(CMakePackageConfigHelpers)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quilConfig.cmake.in ${CMAKE_BINARY_DIR}/cmake/quilConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/quilConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/quilConfig.cmake ${CMAKE_BINARY_DIR}/cmake/quilConfigVersion.cmake
  DESTINATION ${QUIL_CONFIG_DIR})
