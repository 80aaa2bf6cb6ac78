# The public headers compile on their own, in a translation unit that
# includes nothing else: the C++ header as C++17 and as C++20, the C header
# as C99 and C11 (and as C++, which the C API's own source checks). The C
# header names the project's version.
foreach(std 17 20)
  add_test(NAME PublicHeader.CompilesAloneAsCxx${std}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++${std} -Wall -Wextra -Werror -fsyntax-only
            -I${PROJECT_SOURCE_DIR}/include -x c++ ${CMAKE_CURRENT_LIST_DIR}/header_alone.cpp)
  set_tests_properties(PublicHeader.CompilesAloneAsCxx${std} PROPERTIES LABELS api)
endforeach()
foreach(std 99 11)
  add_test(NAME PublicHeader.CHeaderCompilesAloneAsC${std}
    COMMAND ${CMAKE_C_COMPILER} -std=c${std} -pedantic -Wall -Wextra -Werror -fsyntax-only
            -DEXPECTED_MAJOR=${PROJECT_VERSION_MAJOR} -DEXPECTED_MINOR=${PROJECT_VERSION_MINOR}
            -DEXPECTED_PATCH=${PROJECT_VERSION_PATCH}
            -I${PROJECT_SOURCE_DIR}/include -x c ${CMAKE_CURRENT_LIST_DIR}/header_c_alone.c)
  set_tests_properties(PublicHeader.CHeaderCompilesAloneAsC${std} PROPERTIES LABELS api)
endforeach()

# libvemora.so exports exactly the three entry points and the C interface.
add_test(NAME Library.ExportsTheEntryPointsAndTheCInterface
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-exports.sh $<TARGET_FILE:vemora>)
set_tests_properties(Library.ExportsTheEntryPointsAndTheCInterface PROPERTIES LABELS api)
