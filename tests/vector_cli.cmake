# End-to-end tests of the skeleton and vectorize subcommands, on the demo's
# outputs (the cli.demo fixture) and small generated files.
rvprep_command_tests(PREFIX cli.vector CASES lines question empty bad-output skeleton pipeline SCRIPT vector_cli_test.sh
  WORK ${CMAKE_CURRENT_BINARY_DIR}/cli-work TIMEOUT 300 FIXTURES_REQUIRED cli_demo)
