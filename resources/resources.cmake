# The built-in pictures (included from src/CMakeLists.txt).
#
# resources/111-music-note.bmp and resources/113-black.bmp are committed, and are the
# output of the generator in resources/generator/. The build embeds them in the library
# as a generated source (EmbedBitmaps.cmake); the target vemora-regenerate-pictures draws
# them again into resources/ after the generator has been changed.
set(VEMORA_RESOURCE_DIR ${PROJECT_SOURCE_DIR}/resources)
set(VEMORA_BITMAP_FILES 111-music-note.bmp 113-black.bmp)
set(VEMORA_BITMAP_ENTRIES "111=111-music-note.bmp,113=113-black.bmp")

set(VEMORA_BITMAP_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/EmbeddedBitmaps.cpp)
list(TRANSFORM VEMORA_BITMAP_FILES PREPEND ${VEMORA_RESOURCE_DIR}/ OUTPUT_VARIABLE bitmapPaths)
add_custom_command(
  OUTPUT ${VEMORA_BITMAP_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${VEMORA_BITMAP_SOURCE} -DRESOURCE_DIR=${VEMORA_RESOURCE_DIR}
          -DBITMAPS=${VEMORA_BITMAP_ENTRIES} -P ${VEMORA_RESOURCE_DIR}/EmbedBitmaps.cmake
  DEPENDS ${bitmapPaths} ${VEMORA_RESOURCE_DIR}/EmbedBitmaps.cmake
  COMMENT "Embedding the built-in pictures"
  VERBATIM)
list(APPEND VEMORA_GENERATED_SOURCES ${VEMORA_BITMAP_SOURCE})

# The generator: a stand-alone program, not part of the library.
add_executable(vemora-make-pictures ${VEMORA_RESOURCE_DIR}/generator/MakePictures.cpp)

add_custom_target(vemora-regenerate-pictures
  COMMAND vemora-make-pictures ${VEMORA_RESOURCE_DIR}
  COMMENT "Drawing the built-in pictures into resources/"
  VERBATIM)

string(REPLACE ";" "," bitmapFileList "${VEMORA_BITMAP_FILES}")
add_test(NAME Resources.CommittedPicturesAreTheGeneratorsOutput
  COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:vemora-make-pictures>
          -DRESOURCE_DIR=${VEMORA_RESOURCE_DIR}
          -DSCRATCH=${CMAKE_BINARY_DIR}/tests/scratch/generated-pictures
          -DFILES=${bitmapFileList} -P ${VEMORA_RESOURCE_DIR}/CheckPictures.cmake)
set_tests_properties(Resources.CommittedPicturesAreTheGeneratorsOutput PROPERTIES LABELS present)
