# Project-wide compile settings and helpers.

set(QUIL_WARNINGS -Wall -Wextra)
if(QUIL_WERROR)
  list(APPEND QUIL_WARNINGS -Werror)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${QUIL_WARNINGS}>")

if(QUIL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUIL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Install layout: host programs in bin; the emulated platform's and the card's programs in a
# folder of their own, where quil_emu looks for them relative to its own folder; the card's
# libraries below the library folder, out of a host program's link path.
include(GNUInstallDirs)
set(QUIL_INSTALL_PROGRAMS_DIR ${CMAKE_INSTALL_LIBEXECDIR}/quil)
set(QUIL_INSTALL_CARD_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quil)
set(QUIL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quil)
# "<from>" to "<to>", both folders of the install tree
function(quil_install_relative out from to)
  file(RELATIVE_PATH rel /quil-prefix/${from} /quil-prefix/${to})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# Headers shared by host and card parts.
set(QUIL_INCLUDE_DIRS
  ${PROJECT_SOURCE_DIR}/include/internal
  ${PROJECT_SOURCE_DIR}/include/external
  ${PROJECT_SOURCE_DIR}/header/external)

# quil_add_gtest(<name> SOURCES <src...> [LIBS <lib...>] [LABELS <label...>] [TIMEOUT <s>])
# One GoogleTest executable, its cases discovered into CTest.
function(quil_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QUIL_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${QUIL_INCLUDE_DIRS})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# quil_add_fuzzer(<name> SOURCES <src...> [LIBS <lib...>])
# A libFuzzer target; built only with QUIL_FUZZ under clang.
function(quil_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QUIL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${QUIL_INCLUDE_DIRS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  set_property(GLOBAL APPEND PROPERTY QUIL_FUZZERS ${name})
endfunction()
