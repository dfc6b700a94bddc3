# The web host's tests: the API without a browser, and the whole road in
# Debian's chromium through playwright-core (web/tests, installed by
# scripts/setup.sh). Screenshots of each step go to web-artifacts/.
find_program(RVPREP_NODE node)
if(TARGET rvprep_cli AND RVPREP_NODE)
  set(_web ${CMAKE_SOURCE_DIR}/web/tests)
  add_test(NAME web.api COMMAND ${RVPREP_NODE} ${_web}/api.mjs)
  add_test(NAME web.e2e COMMAND ${RVPREP_NODE} ${_web}/e2e.mjs)
  set_tests_properties(web.api web.e2e PROPERTIES
    TIMEOUT 600
    RUN_SERIAL TRUE
    ENVIRONMENT "RVPREP_BIN=$<TARGET_FILE:rvprep_cli>;ARTIFACTS=${CMAKE_BINARY_DIR}/web-artifacts")
endif()
