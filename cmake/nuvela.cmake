# Helpers shared by the module CMakeLists.

# nuvela_library(NAME SRCS ... DEPS ...): a static library of our own code with warnings on.
function(nuvela_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SRCS})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${NUVELA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# nuvela_registry_library(NAME SRCS ... DEPS ...): like nuvela_library, for code that registers
# calculators or subgraphs from static initialisers. Everything that links it keeps all its
# objects, so the registrations are never dropped by the linker.
function(nuvela_registry_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  nuvela_library(${name}_impl SRCS ${ARG_SRCS} DEPS ${ARG_DEPS})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_impl>")
endfunction()

# nuvela_test(NAME SRCS ... DEPS ...): a GoogleTest binary registered with CTest.
function(nuvela_test name)
  if(NOT NUVELA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_compile_options(${name} PRIVATE ${NUVELA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    NUVELA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NUVELA_RESOURCE_DIR="${NUVELA_RESOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "MESA_GLES_VERSION_OVERRIDE=2.0")
endfunction()

# nuvela_benchmark(NAME SRCS ... DEPS ...): a Google Benchmark binary (not run by the tests).
function(nuvela_benchmark name)
  if(NOT NUVELA_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_compile_options(${name} PRIVATE ${NUVELA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE
    NUVELA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NUVELA_RESOURCE_DIR="${NUVELA_RESOURCE_DIR}")
endfunction()

# nuvela_fuzzer(NAME SRCS ... DEPS ...): a libFuzzer target, built only with clang.
function(nuvela_fuzzer name)
  if(NOT NUVELA_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
