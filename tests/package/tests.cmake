# The Debian packages: made by scripts/package from debian/ in a build tree
# of their own and checked with lintian (any user), then installed with
# dpkg -i, used and removed again (root only; skipped otherwise). The
# package build does not depend on this build tree's configuration, so the
# sanitizer and Debug builds do not repeat it.
if(VEMORA_SANITIZE STREQUAL "" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(VEMORA_PACKAGE_TEST_DIR ${CMAKE_BINARY_DIR}/tests/package)
  add_test(NAME Package.BuildsWithoutLintianErrorsOrWarnings
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build-and-lint.sh
            ${PROJECT_SOURCE_DIR} ${VEMORA_PACKAGE_TEST_DIR} ${PROJECT_VERSION}
            $<TARGET_EXISTS:vemora-play>)
  set_tests_properties(Package.BuildsWithoutLintianErrorsOrWarnings PROPERTIES
    LABELS package TIMEOUT 600 FIXTURES_SETUP vemora_packages)
  add_test(NAME Package.DebInstallsAndPlays
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb-install.sh
            ${PROJECT_SOURCE_DIR} ${VEMORA_PACKAGE_TEST_DIR} ${PROJECT_VERSION}
            $<TARGET_EXISTS:vemora-play>)
  set_tests_properties(Package.DebInstallsAndPlays PROPERTIES
    LABELS package TIMEOUT 300 SKIP_RETURN_CODE 77 FIXTURES_REQUIRED vemora_packages)
endif()
