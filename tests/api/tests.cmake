# The public header compiles on its own, as C++17 and as C++20, in a
# translation unit that includes nothing else.
foreach(std 17 20)
  add_test(NAME PublicHeader.CompilesAloneAsCxx${std}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++${std} -Wall -Wextra -Werror -fsyntax-only
            -I${PROJECT_SOURCE_DIR}/include -x c++ ${CMAKE_CURRENT_LIST_DIR}/header_alone.cpp)
  set_tests_properties(PublicHeader.CompilesAloneAsCxx${std} PROPERTIES LABELS api)
endforeach()

# libvemora.so exports exactly the three entry points.
add_test(NAME Library.ExportsExactlyTheThreeEntryPoints
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-exports.sh $<TARGET_FILE:vemora>)
set_tests_properties(Library.ExportsExactlyTheThreeEntryPoints PROPERTIES LABELS api)
