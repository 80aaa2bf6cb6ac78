# What `cmake --install` puts under the prefix, for host developers:
#   <libdir>/libvemora.so.X.Y.Z, the soname link libvemora.so.X and the
#     development link libvemora.so
#   <includedir>/vemora/vemora.h
#   <libdir>/pkgconfig/vemora.pc
#   <libdir>/cmake/Vemora/  VemoraConfig.cmake, its version file and the
#     exported target Vemora::vemora
#   <bindir>/vemora-play, when the player is part of the build, and
#     <bindir>/vemora-subtitles
# Every file is found relative to the prefix chosen at install time, so
# `cmake --install build --prefix DIR` gives a tree that works from DIR.
# The Debian package is described in Package.cmake.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEMORA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vemora)

# Hosts built inside this tree can use the same name as installed ones.
add_library(Vemora::vemora ALIAS vemora)

install(TARGETS vemora EXPORT VemoraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Runtime NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vemora/vemora.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vemora COMPONENT Development)

# The player finds the library beside its own prefix when that prefix is not
# one the dynamic linker searches anyway (a /usr install needs no run path).
if(TARGET vemora-play)
  if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    file(RELATIVE_PATH vemora_bin_to_lib
      ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(vemora-play PROPERTIES INSTALL_RPATH "$ORIGIN/${vemora_bin_to_lib}")
  endif()
  install(TARGETS vemora-play RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()
# The subtitle tool carries the engine's core inside; it needs no run path.
install(TARGETS vemora-subtitles RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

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

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
