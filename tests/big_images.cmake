# Images larger than --memory on the built command (tests/big_images_test.sh).
if(TARGET rvprep_cli)
  foreach(case same rss chain no-room leftovers)
    add_test(NAME big_images.${case}
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/big_images_test.sh ${case} $<TARGET_FILE:rvprep_cli>
              ${CMAKE_CURRENT_BINARY_DIR}/big-images-work)
    set_tests_properties(big_images.${case} PROPERTIES TIMEOUT 300)
  endforeach()
endif()
