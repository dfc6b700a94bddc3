# rvprep_include_probes(TEST LIKE PUBLIC_TEXT HEADER...): a test that a file
# compiled as the target LIKE's sources are (its include folders, the usage
# requirements of what it links) compiles PUBLIC_TEXT, and fails to find
# each HEADER, the internal headers no host may reach.
function(rvprep_include_probes test like public_text)
  string(MAKE_C_IDENTIFIER "${test}" prefix)
  set(probes ${prefix}_public)
  set(text_${prefix}_public "${public_text}\nint probe() { return 0; }\n")
  set(i 0)
  foreach(h ${ARGN})
    math(EXPR i "${i} + 1")
    list(APPEND probes ${prefix}_internal${i})
    set(text_${prefix}_internal${i} "#include \"${h}\"\nint probe() { return 0; }\n")
  endforeach()
  foreach(p ${probes})
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/include-probe-${p}.cpp "${text_${p}}")
    add_library(include_probe_${p} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_BINARY_DIR}/include-probe-${p}.cpp)
    target_link_libraries(include_probe_${p} PRIVATE $<TARGET_PROPERTY:${like},LINK_LIBRARIES>)
    target_include_directories(include_probe_${p} PRIVATE $<TARGET_PROPERTY:${like},INCLUDE_DIRECTORIES>)
  endforeach()
  add_test(NAME ${test} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/host/include_probe.sh ${CMAKE_BINARY_DIR} ${probes})
  set_tests_properties(${test} PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endfunction()
