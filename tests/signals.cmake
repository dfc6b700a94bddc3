# Stop signals at random moments of a large write by the command
# (tests/signals_test.sh): exit codes, no temporary left, the old file kept.
if(TARGET rvprep_cli)
  add_test(NAME cli.signals
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/signals_test.sh $<TARGET_FILE:rvprep_cli>
            ${CMAKE_CURRENT_BINARY_DIR}/signals-work)
  set_tests_properties(cli.signals PROPERTIES TIMEOUT 900)
endif()
