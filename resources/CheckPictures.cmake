# Runs the picture generator into a scratch folder and checks that it draws exactly the
# committed BMP files: the pictures in resources/ are the generator's output.
#
#   cmake -DGENERATOR=<program> -DRESOURCE_DIR=<folder> -DSCRATCH=<folder>
#         -DFILES=<file>,<file>... -P CheckPictures.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${GENERATOR}" "${SCRATCH}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the picture generator failed: ${result}")
endif()
string(REPLACE "," ";" files "${FILES}")
foreach(file IN LISTS files)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
    "${SCRATCH}/${file}" "${RESOURCE_DIR}/${file}" RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "resources/${file} is not what the generator draws; "
      "run the vemora-regenerate-pictures target and commit the result")
  endif()
endforeach()
