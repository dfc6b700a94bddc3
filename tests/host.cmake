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
# reaches rvprep.h and host/, and fails to find each internal header.
include(${CMAKE_SOURCE_DIR}/cmake/include_probes.cmake)
if(TARGET rvprep_cli)
  rvprep_include_probes(host.internal_headers_unreachable rvprep_cli "#include \"rvprep.h\"\n#include \"registry.h\""
    store_impl.h test_doubles.h cleaning/binary_frame.h raster/job.h cells.h binary_frame.h job.h)
endif()
