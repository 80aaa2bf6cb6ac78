# The Python binding (python/vemora/) against the library of this build, one
# CTest entry per test class of test_binding.py (label python). Python runs
# unittest; with a sanitizer build the instrumented library cannot be loaded
# into the system's python3, so the binding is tested in plain builds only
# (its C interface is tested under the sanitizers in tests/api/).
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "tests/python: no python3; the Python binding is not tested")
elseif(VEMORA_SANITIZE STREQUAL "")
  foreach(case PlaybackTest ProbeTest TransportTest LifetimeTest LogTest ReadmeScriptTest)
    add_test(NAME Python.${case}
      COMMAND ${Python3_EXECUTABLE} -m unittest -v test_binding.${case}
      WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(Python.${case} PROPERTIES
      LABELS python TIMEOUT 180
      ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/python;VEMORA_LIBRARY=$<TARGET_FILE:vemora>;VEMORA_TEST_MEDIA_DIR=${VEMORA_TEST_MEDIA_DIR};VEMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()
