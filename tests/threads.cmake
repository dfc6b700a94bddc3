# The command's operations on 1 and on several threads give the same files
# and the same printed figures (tests/threads_test.sh).
rvprep_command_tests(NAME cli.threads SCRIPT threads_test.sh WORK ${CMAKE_CURRENT_BINARY_DIR}/threads-work TIMEOUT 600)
