# End-to-end tests of the skeleton and vectorize subcommands, on the demo's
# outputs (the cli.demo fixture) and small generated files.
if(TARGET rvprep_cli)
  set(RVPREP_CLI_WORK ${CMAKE_CURRENT_BINARY_DIR}/cli-work)
  foreach(case lines question empty bad-output skeleton pipeline)
    add_test(NAME cli.vector.${case}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/vector_cli_test.sh ${case} $<TARGET_FILE:rvprep_cli> ${RVPREP_CLI_WORK})
    set_tests_properties(cli.vector.${case} PROPERTIES FIXTURES_REQUIRED cli_demo TIMEOUT 300)
  endforeach()
endif()
