# End-to-end tests of georeferenced files through the command
# (tests/gis_test.sh); they read the demo's output, made by cli.demo.
rvprep_command_tests(PREFIX gis CASES carry formats info stats marks scale steps SCRIPT gis_test.sh
  WORK ${CMAKE_CURRENT_BINARY_DIR}/cli-work TIMEOUT 300 FIXTURES_REQUIRED cli_demo)
if(TARGET rvprep_cli)
  # Real rasters from Debian's R packages, when they are installed (skipped
  # otherwise: the suite never downloads anything).
  add_test(NAME gis.debian_rasters
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/real_rasters.sh $<TARGET_FILE:rvprep_cli>)
  set_tests_properties(gis.debian_rasters PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
