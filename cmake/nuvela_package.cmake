# The installable library, libnuvela.so: the public session API with every calculator and
# subgraph the graphs need, and its installation (headers, resources, CMake package, pkg-config).
# Included after all modules, so that every registry library is known.

set(NUVELA_VERSION 0.1.0)

# The public API's own code (session, QoS reporter, log sink, QoS hook) is compiled into the
# library; registry libraries register calculators and subgraphs from static initialisers, so
# all of them (but the test stand-ins) go in whole, as do the protos (option extensions, Any
# types).
set(_api_sources)
set(_api_deps)
set(_api_libs nuvela_session nuvela_qos mediapipe_log_sink mediapipe_qos_hook)
foreach(_lib IN LISTS _api_libs)
  get_target_property(_dir ${_lib} SOURCE_DIR)
  get_target_property(_sources ${_lib} SOURCES)
  list(TRANSFORM _sources PREPEND "${_dir}/")
  list(APPEND _api_sources ${_sources})
  get_target_property(_deps ${_lib} LINK_LIBRARIES)
  list(APPEND _api_deps ${_deps})
endforeach()
list(REMOVE_ITEM _api_deps ${_api_libs} nuvela_log)
list(REMOVE_DUPLICATES _api_deps)
get_property(_registries GLOBAL PROPERTY NUVELA_REGISTRY_LIBRARIES)
list(FILTER _registries EXCLUDE REGEX "test")
if(TARGET registered_node_types_test)
  # The test of the node types the library registers sees the library's whole registry.
  target_link_libraries(registered_node_types_test PRIVATE ${_registries} mediapipe_protos)
endif()

# The target is nuvela_shared (the `nuvela` command has the plain name); it installs as
# libnuvela.so and exports as Nuvela::nuvela.
add_library(nuvela_shared SHARED ${_api_sources})
target_compile_options(nuvela_shared PRIVATE ${NUVELA_WARNINGS})
target_include_directories(nuvela_shared PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(nuvela_shared PRIVATE ${_api_deps} ${_registries} mediapipe_protos)
# The public headers need Abseil's status and mutex headers (Debian's libabsl-dev).
target_link_libraries(nuvela_shared PUBLIC absl::status absl::statusor absl::synchronization)
target_include_directories(nuvela_shared INTERFACE
  "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>" "$<INSTALL_INTERFACE:include/nuvela>"
  "$<INSTALL_INTERFACE:include>")
set_target_properties(nuvela_shared PROPERTIES OUTPUT_NAME nuvela EXPORT_NAME nuvela
  VERSION ${NUVELA_VERSION} SOVERSION 0)

# The library finds its resources in <libdir>/../share/nuvela, so both go straight under the
# prefix (not under a multiarch lib directory).
set(NUVELA_PUBLIC_HEADERS
  session/graph_delegate.h session/log_sink.h session/media_time.h session/nuvela.h
  session/nuvela_c.h session/nuvela_config.h session/nuvela_delegate.h session/qos_receiver.h
  mediapipe/gpu/pixel_buffer.h mediapipe/util/log_sink.h)
# Hosts include them as <nuvela/session/nuvela.h>: the installed copies name each other the same
# way, so that the prefix's include/ is the only folder a host needs (the flags of the package
# and of nuvela.pc also give include/nuvela, for the shorter "session/nuvela.h").
foreach(_header IN LISTS NUVELA_PUBLIC_HEADERS)
  get_filename_component(_dir "${_header}" DIRECTORY)
  file(READ "${CMAKE_SOURCE_DIR}/${_header}" _text)
  string(REGEX REPLACE "#include \"(session|mediapipe)/" "#include \"nuvela/\\1/" _text "${_text}")
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/include/nuvela/${_header}" CONTENT "${_text}" @ONLY)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/${_header}")
  install(FILES "${CMAKE_BINARY_DIR}/include/nuvela/${_header}" DESTINATION "include/nuvela/${_dir}")
endforeach()
install(TARGETS nuvela_shared EXPORT NuvelaTargets LIBRARY DESTINATION lib)
# The `nuvela` command finds the resources in <prefix>/bin/../share/nuvela.
install(TARGETS nuvela RUNTIME DESTINATION bin)
install(DIRECTORY "${NUVELA_RESOURCE_DIR}/" DESTINATION share/nuvela)
install(EXPORT NuvelaTargets NAMESPACE Nuvela:: DESTINATION lib/cmake/Nuvela)

include(CMakePackageConfigHelpers)
configure_package_config_file("${CMAKE_SOURCE_DIR}/cmake/NuvelaConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/NuvelaConfig.cmake" INSTALL_DESTINATION lib/cmake/Nuvela)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/NuvelaConfigVersion.cmake"
  VERSION ${NUVELA_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_BINARY_DIR}/NuvelaConfig.cmake" "${CMAKE_BINARY_DIR}/NuvelaConfigVersion.cmake"
  DESTINATION lib/cmake/Nuvela)
configure_file("${CMAKE_SOURCE_DIR}/cmake/nuvela.pc.in" "${CMAKE_BINARY_DIR}/nuvela.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/nuvela.pc" DESTINATION lib/pkgconfig)

# The example hosts, built against an installed tree alone and run on the sample portrait. Not
# in a sanitizer build: hosts built without the sanitizer cannot load a sanitized library.
if(NUVELA_BUILD_TESTS AND NOT NUVELA_SANITIZE)
  add_dependencies(nuvela_shared nuvela)  # the install test installs a complete build
  add_test(NAME install_examples_test
    COMMAND "${CMAKE_SOURCE_DIR}/examples/install_test.sh" "${CMAKE_BINARY_DIR}")
  set_tests_properties(install_examples_test PROPERTIES
    ENVIRONMENT "MESA_GLES_VERSION_OVERRIDE=2.0" TIMEOUT 900)
endif()
