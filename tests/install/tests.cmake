# Installs the build into a prefix under the build tree and builds the example
# host against it through pkg-config and through find_package(Vemora); then
# both builds play a clip.
set(VEMORA_INSTALL_TEST_DIR ${CMAKE_BINARY_DIR}/tests/install)
set(VEMORA_HOST_FLAGS "")
if(VEMORA_SANITIZE STREQUAL "address")
  set(VEMORA_HOST_FLAGS "-fsanitize=address,undefined")
elseif(VEMORA_SANITIZE STREQUAL "thread")
  set(VEMORA_HOST_FLAGS "-fsanitize=thread")
endif()
add_test(NAME Install.ExampleHostBuildsAgainstTheInstalledPrefix
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-and-build.sh
          ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${VEMORA_INSTALL_TEST_DIR}
          ${PROJECT_VERSION} $<TARGET_EXISTS:vemora-play> "${VEMORA_HOST_FLAGS}")
set_tests_properties(Install.ExampleHostBuildsAgainstTheInstalledPrefix PROPERTIES
  LABELS install TIMEOUT 300 FIXTURES_SETUP vemora_installed_prefix)

add_test(NAME Install.ExampleHostPlaysAClip
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/play-clip.sh ${VEMORA_INSTALL_TEST_DIR})
set_tests_properties(Install.ExampleHostPlaysAClip PROPERTIES
  LABELS install TIMEOUT 120 FIXTURES_REQUIRED vemora_installed_prefix)
