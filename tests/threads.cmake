# The command's operations on 1 and on several threads give the same files
# and the same printed figures (tests/threads_test.sh).
if(TARGET rvprep_cli)
  add_test(NAME cli.threads
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/threads_test.sh $<TARGET_FILE:rvprep_cli>
            ${CMAKE_CURRENT_BINARY_DIR}/threads-work)
  set_tests_properties(cli.threads PROPERTIES TIMEOUT 600)
endif()
