# End-to-end tests of georeferenced files through the command
# (tests/gis_test.sh); they read the demo's output, made by cli.demo.
if(TARGET rvprep_cli)
  foreach(case carry formats info stats marks scale steps)
    add_test(NAME gis.${case}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/gis_test.sh ${case} $<TARGET_FILE:rvprep_cli> ${CMAKE_CURRENT_BINARY_DIR}/cli-work)
    set_tests_properties(gis.${case} PROPERTIES FIXTURES_REQUIRED cli_demo TIMEOUT 300)
  endforeach()
  # Real rasters from Debian's R packages, when they are installed (skipped
  # otherwise: the suite never downloads anything).
  add_test(NAME gis.debian_rasters
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/real_rasters.sh $<TARGET_FILE:rvprep_cli>)
  set_tests_properties(gis.debian_rasters PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
