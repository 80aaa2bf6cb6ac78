# The Debian package: made by scripts/package, installed with dpkg -i (root
# only; skipped otherwise), used, and removed again.
add_test(NAME Package.DebInstallsAndPlays
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb-install.sh
          ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/tests/package ${PROJECT_VERSION}
          $<TARGET_EXISTS:vemora-play>)
set_tests_properties(Package.DebInstallsAndPlays PROPERTIES
  LABELS package TIMEOUT 900 SKIP_RETURN_CODE 77)
