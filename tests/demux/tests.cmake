# Pictures a few pixels wide or high, through the scaler in the real player
# under valgrind (AddressSanitizer does not see writes inside libswscale).
# valgrind cannot run a sanitizer build: the plain and the debug build run it.
if(VEMORA_SANITIZE)
  return()
endif()
find_program(VALGRIND valgrind REQUIRED)
add_test(NAME Scaler.NarrowPicturesStayInsideTheirBuffers
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/narrow-pictures.sh $<TARGET_FILE:vemora-play>
          ${CMAKE_BINARY_DIR}/tests/scratch/narrow-pictures ${CMAKE_CURRENT_LIST_DIR}/../valgrind.supp)
set_tests_properties(Scaler.NarrowPicturesStayInsideTheirBuffers PROPERTIES LABELS demux TIMEOUT 300)
