# rvprep_command_tests(SCRIPT FILE WORK DIR TIMEOUT SECONDS
#                      {NAME TEST | PREFIX PREFIX CASES CASE...}
#                      [FIXTURES_SETUP F] [FIXTURES_REQUIRED F])
# Tests that run a shell suite of tests/ on the built command, in the work
# folder DIR: one test TEST running `bash FILE <rvprep> DIR`, or one test
# PREFIX.CASE for each case running `bash FILE CASE <rvprep> DIR`; each with
# the timeout and fixtures given. Nothing without the command.
function(rvprep_command_tests)
  cmake_parse_arguments(S "" "SCRIPT;WORK;TIMEOUT;NAME;PREFIX;FIXTURES_SETUP;FIXTURES_REQUIRED" "CASES" ${ARGN})
  if(NOT TARGET rvprep_cli)
    return()
  endif()
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/${S_SCRIPT})
  set(properties TIMEOUT ${S_TIMEOUT})
  foreach(p FIXTURES_SETUP FIXTURES_REQUIRED)
    if(S_${p})
      list(APPEND properties ${p} ${S_${p}})
    endif()
  endforeach()
  if(S_NAME)
    add_test(NAME ${S_NAME} COMMAND bash ${script} $<TARGET_FILE:rvprep_cli> ${S_WORK})
    set_tests_properties(${S_NAME} PROPERTIES ${properties})
  endif()
  foreach(case ${S_CASES})
    add_test(NAME ${S_PREFIX}.${case} COMMAND bash ${script} ${case} $<TARGET_FILE:rvprep_cli> ${S_WORK})
    set_tests_properties(${S_PREFIX}.${case} PROPERTIES ${properties})
  endforeach()
endfunction()
