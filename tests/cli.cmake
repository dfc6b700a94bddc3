# End-to-end tests of the rvprep command: tests/cli_test.sh runs the built
# program on small generated files. The demo case makes the inputs the other
# cases read, so it runs first as a fixture.
if(TARGET rvprep_cli)
  set(RVPREP_CLI_WORK ${CMAKE_CURRENT_BINARY_DIR}/cli-work)
  set(RVPREP_CLI_CASES help examples usage info roundtrip bad-file stop sigint question template operations checks masks pipeline demo-commands)
  add_test(NAME cli.demo
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_test.sh demo $<TARGET_FILE:rvprep_cli> ${RVPREP_CLI_WORK})
  set_tests_properties(cli.demo PROPERTIES FIXTURES_SETUP cli_demo TIMEOUT 300)
  foreach(case ${RVPREP_CLI_CASES})
    add_test(NAME cli.${case}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_test.sh ${case} $<TARGET_FILE:rvprep_cli> ${RVPREP_CLI_WORK})
    set_tests_properties(cli.${case} PROPERTIES FIXTURES_REQUIRED cli_demo TIMEOUT 300)
  endforeach()
endif()
