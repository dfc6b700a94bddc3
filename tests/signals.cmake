# Stop signals at random moments of a large write by the command
# (tests/signals_test.sh): exit codes, no temporary left, the old file kept.
rvprep_command_tests(NAME cli.signals SCRIPT signals_test.sh WORK ${CMAKE_CURRENT_BINARY_DIR}/signals-work TIMEOUT 900)
