# Fault injection on the built command (tests/fault_test.sh): a full disk on
# a small tmpfs, two writers to one path, an address-space limit, threads
# the system refuses, SIGKILL during a write, hostile inputs.
rvprep_command_tests(PREFIX fault CASES full-disk two-writers memory no-threads kill hostile SCRIPT fault_test.sh
  WORK ${CMAKE_CURRENT_BINARY_DIR}/fault-work TIMEOUT 300)
