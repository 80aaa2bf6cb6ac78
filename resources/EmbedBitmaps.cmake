# Writes a C++ source that holds the BMP files of resources/ as constant byte arrays,
# with the table that FindBitmapResource reads (src/platform/EmbeddedBitmaps.h).
#
#   cmake -DOUTPUT=<file.cpp> -DRESOURCE_DIR=<folder> -DBITMAPS=<id>=<file>,<id>=<file>...
#         -P EmbedBitmaps.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" entries "${BITMAPS}")
set(arrays "")
set(table "")
set(count 0)
string(REPEAT "[0-9a-f]" 48 lineOfHex)
foreach(entry IN LISTS entries)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 id)
  list(GET parts 1 file)
  file(READ "${RESOURCE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  if(hexLength EQUAL 0)
    message(FATAL_ERROR "EmbedBitmaps: ${RESOURCE_DIR}/${file} is empty")
  endif()
  # 24 bytes to a line, then each byte as a hexadecimal literal.
  string(REGEX REPLACE "(${lineOfHex})" "\\1\n" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${lines}")
  string(APPEND arrays "// ${file}\nconst uint8_t kBitmap${id}[] = {\n${bytes}};\n\n")
  string(APPEND table "    {${id}, kBitmap${id}, sizeof(kBitmap${id})},\n")
  math(EXPR count "${count} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp"
  "// Generated from the BMP files in resources/ by resources/EmbedBitmaps.cmake.\n"
  "// Do not edit: change the pictures (resources/generator/) and rebuild.\n"
  "#include \"platform/EmbeddedBitmaps.h\"\n\n"
  "namespace vemora {\n\n"
  "namespace {\n\n"
  "${arrays}"
  "}  // namespace\n\n"
  "const EmbeddedBitmap kEmbeddedBitmaps[] = {\n${table}};\n\n"
  "const size_t kEmbeddedBitmapCount = ${count};\n\n"
  "}  // namespace vemora\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
