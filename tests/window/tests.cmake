# The window tests run vemora-play in a real window on a private X server by a
# wall-clock script; they share the player's harness and clips
# (tests/player/tests.cmake, included before this file). Their label, window,
# is the one scripts/test gives a second run: on a machine loaded by other
# work one of them can miss its window.
target_sources(vemora_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../player/PlayerHarness.cpp)
target_include_directories(vemora_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../player)
target_compile_definitions(vemora_window_tests PRIVATE
  VEMORA_PLAYER_MEDIA_DIR="${VEMORA_PLAYER_MEDIA_DIR}"
  VEMORA_PLAYER_LSAN_SUPP="${VEMORA_PLAYER_LSAN_SUPP}")
add_dependencies(vemora_window_tests vemora-play vemora_demo vemora_player_media)

# A window manager on the private X server and the screen grabbed from it.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_sources(vemora_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/WindowHarness.cpp)
target_link_libraries(vemora_window_tests PRIVATE PkgConfig::X11)
