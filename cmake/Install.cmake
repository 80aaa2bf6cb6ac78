# What `cmake --install` puts under the prefix, by component (the Debian
# packages of debian/ take them as they are: Library is libvemora0,
# Development libvemora-dev, Player vemora-play):
#   Library      <libdir>/libvemora.so.X.Y.Z and the soname link libvemora.so.X
#   Development  the development link <libdir>/libvemora.so,
#                <includedir>/vemora/vemora.h and vemora_c.h,
#                <libdir>/pkgconfig/vemora.pc,
#                <libdir>/cmake/Vemora/  VemoraConfig.cmake, its version file
#                and the exported target Vemora::vemora
#   Player       <bindir>/vemora-play and every other tool of tools/ that is
#                part of the build, each with its manual page in
#                <mandir>/man1
# Every file is found relative to the prefix chosen at install time, so
# `cmake --install build --prefix DIR` gives a tree that works from DIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEMORA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vemora)

# Hosts built inside this tree can use the same name as installed ones.
add_library(Vemora::vemora ALIAS vemora)

# A shared library is read, not run: no execute bits.
install(TARGETS vemora EXPORT VemoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT Library NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/vemora/vemora.h
  ${PROJECT_SOURCE_DIR}/include/vemora/vemora_c.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vemora COMPONENT Development)

# The tools, each with its manual page from docs/man/. A tool finds the
# library beside its own prefix when that prefix is not one the dynamic
# linker searches anyway (a /usr install needs no run path).
foreach(tool vemora-play vemora-subtitles)
  if(NOT TARGET ${tool})
    continue()
  endif()
  if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    file(RELATIVE_PATH vemora_bin_to_lib
      ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${vemora_bin_to_lib}")
  endif()
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Player)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Player)
endforeach()

# CMake package: find_package(Vemora) gives Vemora::vemora. Until 1.0 a minor
# version may change the interface, so only the same major.minor matches.
install(EXPORT VemoraTargets NAMESPACE Vemora::
  DESTINATION ${VEMORA_CMAKE_PACKAGE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VemoraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/VemoraConfig.cmake
  INSTALL_DESTINATION ${VEMORA_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/VemoraConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/VemoraConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/VemoraConfigVersion.cmake
  DESTINATION ${VEMORA_CMAKE_PACKAGE_DIR} COMPONENT Development)

# pkg-config file. Everything but the prefix is filled in now; the prefix is
# the one the install runs with (cmake --install --prefix, or the packaging
# prefix), so the file is written then, into the build tree, and installed.
set(VEMORA_PC_PREFIX "@VEMORA_PC_PREFIX@") # kept for the install step
configure_file(${CMAKE_CURRENT_LIST_DIR}/vemora.pc.in
  ${PROJECT_BINARY_DIR}/cmake/vemora.pc.in @ONLY)
install(CODE "
  set(VEMORA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/cmake/vemora.pc.in\"
    \"${PROJECT_BINARY_DIR}/cmake/install/vemora.pc\" @ONLY)
  " COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/cmake/install/vemora.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
