# The Debian package, made by CPack from the install rules (cmake/Install.cmake):
#   cmake --build build && cd build && cpack -G DEB     ->  vexalt_<version>_<arch>.deb
# scripts/test-package.sh builds it, checks it with lintian and tests the installed copy.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexalt)
set(CPACK_PACKAGE_VENDOR "Vexalt Audio")
set(CPACK_PACKAGE_CONTACT "Vexalt Audio <packages@vexalt.audio>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VCA-style stereo bus compressor plug-in (LV2, VST3, CLAP)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# Everything but the LICENSE file: the package's copyright file carries the licence and
# points at Debian's copy of the GPL.
set(CPACK_COMPONENTS_ALL plugins apps docs)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME vexalt)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vexalt.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Besides what dpkg-shlibdeps finds: the X11 libraries the framework opens at run time (the
# editor and the Standalone's window; nothing links them), and JACK for the Standalone,
# opened at run time when a server is there (ALSA otherwise).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# CPack writes the summary as the synopsis, then this text, indented, with " ." for the
# blank line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vexalt is a VCA-style stereo bus compressor with a tanh harmonic drive
ahead of it, a parallel dry/wet mix and an output gain, with 20 factory
programs and a custom-drawn editor. It glues a mix bus, a drum group or a
vocal stack together the way a console's bus compressor does.

This package installs the LV2, VST3 and CLAP plug-ins for audio workstations
such as Ardour, Carla, Qtractor, REAPER and Bitwig Studio, the Standalone
app (vexalt) that runs the compressor on a sound card's input, and
vexalt-render, which renders WAV/RF64, AIFF, FLAC, Ogg Vorbis/Opus and MP3
files through it offline into WAV, AIFF or FLAC.")

include(CPack)
