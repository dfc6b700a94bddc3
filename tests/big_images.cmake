# Images larger than --memory on the built command (tests/big_images_test.sh).
rvprep_command_tests(PREFIX big_images CASES same rss chain no-room leftovers SCRIPT big_images_test.sh
  WORK ${CMAKE_CURRENT_BINARY_DIR}/big-images-work TIMEOUT 300)
