# End-to-end tests of the rvprep command: tests/cli_test.sh runs the built
# program on small generated files. The demo case makes the inputs the other
# cases read, so it runs first as a fixture.
set(RVPREP_CLI_WORK ${CMAKE_CURRENT_BINARY_DIR}/cli-work)
rvprep_command_tests(PREFIX cli CASES demo SCRIPT cli_test.sh WORK ${RVPREP_CLI_WORK} TIMEOUT 300
  FIXTURES_SETUP cli_demo)
rvprep_command_tests(PREFIX cli SCRIPT cli_test.sh WORK ${RVPREP_CLI_WORK} TIMEOUT 300 FIXTURES_REQUIRED cli_demo
  CASES help examples usage info roundtrip bad-file stop sigint question template operations checks masks pipeline
        demo-commands readme docs-options)
