# The player's tests run the real vemora-play binary on clips of their own
# (tests/player/make-player-media.sh) and on the demo clip, in a private X
# server for the window.
set(VEMORA_PLAYER_MEDIA_DIR ${CMAKE_BINARY_DIR}/tests/player-media)
add_custom_command(
  OUTPUT ${VEMORA_PLAYER_MEDIA_DIR}/.stamp
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make-player-media.sh ${VEMORA_PLAYER_MEDIA_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${VEMORA_PLAYER_MEDIA_DIR}/.stamp
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-player-media.sh
  COMMENT "Making the player's test clips"
  VERBATIM)
add_custom_target(vemora_player_media ALL DEPENDS ${VEMORA_PLAYER_MEDIA_DIR}/.stamp)

# The leak checker of a sanitizer build also checks the player's process; it
# gets the common suppressions and those of the window's libraries.
set(VEMORA_PLAYER_LSAN_SUPP ${CMAKE_BINARY_DIR}/tests/player-lsan.supp)
file(READ ${CMAKE_CURRENT_LIST_DIR}/../lsan.supp common_lsan)
file(READ ${CMAKE_CURRENT_LIST_DIR}/lsan.supp player_lsan)
file(WRITE ${VEMORA_PLAYER_LSAN_SUPP} "${common_lsan}${player_lsan}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/../lsan.supp ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)

target_sources(vemora_player_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PlayerHarness.cpp)
target_compile_definitions(vemora_player_tests PRIVATE
  VEMORA_PLAYER_MEDIA_DIR="${VEMORA_PLAYER_MEDIA_DIR}"
  VEMORA_PLAYER_LSAN_SUPP="${VEMORA_PLAYER_LSAN_SUPP}"
  VEMORA_VERSION_TEXT="${PROJECT_VERSION}")
add_dependencies(vemora_player_tests vemora-play vemora_demo vemora_player_media)
