# The Debian package `vemora` (scripts/package makes it): the library, the
# header, the pkg-config file, the CMake package and the player, under the
# prefix the build was configured with (scripts/package uses /usr). The
# dependencies on FFmpeg, Pango, Cairo, SDL and the C++ runtime are worked
# out from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vemora)
set(CPACK_PACKAGE_VENDOR "Vemora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "media playback engine for host applications, with its player")
set(CPACK_PACKAGE_DESCRIPTION
  "Vemora is a media playback engine that host applications embed: one instance per\n\
local media file, FFmpeg decoding on a worker thread, I420 pictures pushed to the\n\
host, 16-bit PCM pulled by the host, and subtitles drawn onto the pictures.\n\
This package holds libvemora, its header, pkg-config file and CMake package, and\n\
the player vemora-play.")
set(CPACK_PACKAGE_CONTACT "Vemora maintainers <maintainers@vemora.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

# Install with the configured prefix under DESTDIR, so that files written at
# install time (vemora.pc) name the prefix the package installs into.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The player links the library of this same package.
get_target_property(vemora_library_dir vemora BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${vemora_library_dir})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Hosts compile against the header with pkg-config or CMake.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, cmake")

include(CPack)
