# Tests of host/, the support every host shares. They link what a host
# links (host/ over the shared library), not the static core.
if(TARGET rvprep_host)
  file(GLOB RVPREP_HOST_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/host_test_*.cpp)
  foreach(src ${RVPREP_HOST_TESTS})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE rvprep_host GTest::gtest GTest::gtest_main)
    # The texts test reads the library's sources.
    string(REPLACE ";" "," _dirs "${RVPREP_SUBSYSTEMS}")
    target_compile_definitions(${name} PRIVATE RVPREP_SOURCE_DIR="${CMAKE_SOURCE_DIR}" RVPREP_LIBRARY_DIRS="${_dirs}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
endif()

# A host sees the public headers only: a file compiled as the command's are
# (its include folders, linking what it links) reaches rvprep.h and host/,
# and fails to find each internal header.
if(TARGET rvprep_cli)
  set(_probes public)
  set(_probe_public_text "#include \"rvprep.h\"\n#include \"registry.h\"\nint main() { return 0; }\n")
  set(_internal store_impl.h test_doubles.h cleaning/binary_frame.h raster/job.h cells.h binary_frame.h job.h)
  set(_i 0)
  foreach(h ${_internal})
    math(EXPR _i "${_i} + 1")
    list(APPEND _probes internal${_i})
    set(_probe_internal${_i}_text "#include \"${h}\"\nint main() { return 0; }\n")
  endforeach()
  foreach(p ${_probes})
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/include-probe-${p}.cpp "${_probe_${p}_text}")
    add_executable(include_probe_${p} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/include-probe-${p}.cpp)
    target_link_libraries(include_probe_${p} PRIVATE rvprep_host)
    target_include_directories(include_probe_${p} PRIVATE $<TARGET_PROPERTY:rvprep_cli,INCLUDE_DIRECTORIES>)
  endforeach()
  add_test(NAME host.internal_headers_unreachable
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/host/include_probe.sh ${CMAKE_BINARY_DIR} ${_probes})
  set_tests_properties(host.internal_headers_unreachable PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
