# Fault injection on the built command (tests/fault_test.sh): a full disk on
# a small tmpfs, two writers to one path, an address-space limit, threads
# the system refuses, SIGKILL during a write, hostile inputs.
if(TARGET rvprep_cli)
  foreach(case full-disk two-writers memory no-threads kill hostile)
    add_test(NAME fault.${case}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fault_test.sh ${case} $<TARGET_FILE:rvprep_cli>
              ${CMAKE_CURRENT_BINARY_DIR}/fault-work)
    set_tests_properties(fault.${case} PROPERTIES TIMEOUT 300)
  endforeach()
endif()
