# An outside program built against the installed library (not under the
# sanitizers: the installed library would need their runtime first).
if(NOT RVPREP_SANITIZE)
  add_test(NAME InstalledPackage.ConsumerBuildsAndRuns
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/consumer_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(InstalledPackage.ConsumerBuildsAndRuns PROPERTIES TIMEOUT 300)
endif()
