# The subtitle tests run vemora-subtitles on the fixtures: they need the tool
# built and its path.
add_dependencies(vemora_subtitle_tests vemora-subtitles)
target_compile_definitions(vemora_subtitle_tests PRIVATE
  VEMORA_SUBTITLES_TOOL="$<TARGET_FILE:vemora-subtitles>")
