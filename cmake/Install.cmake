# Install rules: where `cmake --install` puts the plug-ins, the apps and their files.
#
# Linux (GNUInstallDirs, prefix /usr/local by default, /usr in the Debian package,
# ~/.local for a user install):
#   lib/lv2/Vexalt.lv2, lib/vst3/Vexalt.vst3     the plug-in bundles
#   lib/clap/Vexalt.clap                          the CLAP plug-in (one file on Linux)
#   bin/vexalt, bin/vexalt-render                 the Standalone app and the renderer
#   share/applications/vexalt.desktop, share/icons/hicolor/256x256/apps/vexalt.png
#   share/man/man1/vexalt.1.gz, vexalt-render.1.gz
#   share/doc/vexalt/README.md, LICENSE, copyright (Debian's format), changelog.gz
# macOS, relative to the prefix (~ for one user, / for all):
#   Library/Audio/Plug-Ins/{Components,VST3,LV2,CLAP}, Applications/Vexalt.app
# Windows, relative to the prefix ("C:/Program Files"):
#   Common Files/VST3/Vexalt.vst3, Common Files/LV2/Vexalt.lv2, Common Files/CLAP/Vexalt.clap,
#   Vexalt/Vexalt.exe
#
# Components: plugins, apps, docs, and licence (the LICENSE file, left out of the Debian
# package, whose copyright file names the licence: see cmake/Package.cmake).

# The bundle folder of a plug-in format target, as the framework records it. Extra
# arguments go to install(DIRECTORY).
function(vexalt_install_bundle format_target destination)
    if(TARGET ${format_target})
        install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:${format_target},JUCE_PLUGIN_ARTEFACT_FILE>>"
            DESTINATION "${destination}" COMPONENT plugins ${ARGN})
    endif()
endfunction()

if(APPLE)
    vexalt_install_bundle(Vexalt_AU "Library/Audio/Plug-Ins/Components" USE_SOURCE_PERMISSIONS)
    vexalt_install_bundle(Vexalt_VST3 "Library/Audio/Plug-Ins/VST3" USE_SOURCE_PERMISSIONS)
    vexalt_install_bundle(Vexalt_LV2 "Library/Audio/Plug-Ins/LV2" USE_SOURCE_PERMISSIONS)
    vexalt_install_bundle(Vexalt_CLAP "Library/Audio/Plug-Ins/CLAP" USE_SOURCE_PERMISSIONS)
    install(DIRECTORY "$<TARGET_BUNDLE_DIR:Vexalt_Standalone>" DESTINATION Applications
        COMPONENT apps USE_SOURCE_PERMISSIONS)
    return()
endif()

if(WIN32)
    vexalt_install_bundle(Vexalt_VST3 "Common Files/VST3")
    vexalt_install_bundle(Vexalt_LV2 "Common Files/LV2")
    if(TARGET Vexalt_CLAP)
        install(FILES "$<TARGET_FILE:Vexalt_CLAP>" DESTINATION "Common Files/CLAP" COMPONENT plugins)
    endif()
    install(PROGRAMS "$<TARGET_FILE:Vexalt_Standalone>" DESTINATION Vexalt COMPONENT apps)
    return()
endif()

# Linux and the BSDs.
include(GNUInstallDirs)

# Folders in the package and under the prefix are rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# LV2 hosts look in <libdir>/lv2 (lib64/lv2 on Fedora) but not in a multiarch folder
# (lib/x86_64-linux-gnu); VST3 hosts look in lib/vst3 only.
set(vexalt_lv2_dir "${CMAKE_INSTALL_LIBDIR}/lv2")
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")
    set(vexalt_lv2_dir "lib/lv2")
endif()
set(vexalt_vst3_dir "lib/vst3")
# CLAP hosts search /usr/lib/clap and ~/.clap, and the folders in CLAP_PATH.
set(vexalt_clap_dir "lib/clap")

# Bundle files take ordinary file permissions: the plug-in modules are loaded, not run.
vexalt_install_bundle(Vexalt_LV2 "${vexalt_lv2_dir}")
vexalt_install_bundle(Vexalt_VST3 "${vexalt_vst3_dir}")
if(TARGET Vexalt_CLAP)
    install(FILES "$<TARGET_FILE:Vexalt_CLAP>" DESTINATION "${vexalt_clap_dir}" COMPONENT plugins)
    # What lintian should not hold against the package (the reasons are in the file).
    install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME vexalt COMPONENT docs)
endif()
install(PROGRAMS "$<TARGET_FILE:Vexalt_Standalone>"
    DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME vexalt COMPONENT apps)
if(TARGET vexalt-render)
    install(TARGETS vexalt-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT apps)
endif()

# `cmake --install --strip` (and the package) strips the plug-in modules and the apps the
# way Debian's packaging tools do, without the .comment and .note sections that
# install(TARGETS) leaves in:
# vexalt_strip_installed(COMPONENT PATTERN [STRIP_OPTIONS...]), PATTERN under the prefix.
function(vexalt_strip_installed component pattern)
    string(JOIN " " options ${ARGN})
    set(code [[
if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE vexalt_stripped "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@pattern@")
    foreach(file IN LISTS vexalt_stripped)
        execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note @options@ "${file}"
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()
]])
    string(CONFIGURE "${code}" code @ONLY)
    install(CODE "${code}" COMPONENT ${component})
endfunction()

if(CMAKE_STRIP)
    vexalt_strip_installed(plugins "${vexalt_lv2_dir}/Vexalt.lv2/*.so" --strip-unneeded)
    vexalt_strip_installed(plugins "${vexalt_vst3_dir}/Vexalt.vst3/*.so" --strip-unneeded)
    vexalt_strip_installed(plugins "${vexalt_clap_dir}/Vexalt.clap" --strip-unneeded)
    vexalt_strip_installed(apps "${CMAKE_INSTALL_BINDIR}/vexalt")
    vexalt_strip_installed(apps "${CMAKE_INSTALL_BINDIR}/vexalt-render")
endif()

# The files that go with the programs. The man pages and the changelog are compressed
# the way Debian's tools do it (gzip -9n: no name or time stamp in the header).
set(vexalt_packaging_dir "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(vexalt_gzipped_dir "${CMAKE_CURRENT_BINARY_DIR}/packaging")
set(vexalt_gzipped)
foreach(page IN ITEMS vexalt.1 vexalt-render.1 changelog)
    add_custom_command(OUTPUT "${vexalt_gzipped_dir}/${page}.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${vexalt_gzipped_dir}"
        COMMAND gzip -9n -c "${vexalt_packaging_dir}/${page}" > "${vexalt_gzipped_dir}/${page}.gz"
        DEPENDS "${vexalt_packaging_dir}/${page}"
        COMMENT "Compressing ${page}"
        VERBATIM)
    list(APPEND vexalt_gzipped "${vexalt_gzipped_dir}/${page}.gz")
endforeach()
add_custom_target(vexalt_install_files ALL DEPENDS ${vexalt_gzipped})

install(FILES "${vexalt_gzipped_dir}/vexalt.1.gz" "${vexalt_gzipped_dir}/vexalt-render.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT apps)
install(FILES "${vexalt_packaging_dir}/vexalt.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT apps)
install(FILES "${vexalt_packaging_dir}/vexalt.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps" COMPONENT apps)

set(vexalt_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/vexalt")
install(FILES README.md "${vexalt_packaging_dir}/copyright" "${vexalt_gzipped_dir}/changelog.gz"
    DESTINATION "${vexalt_doc_dir}" COMPONENT docs)
install(FILES LICENSE DESTINATION "${vexalt_doc_dir}" COMPONENT licence)

# The package's changelog names the version it packages.
file(STRINGS "${vexalt_packaging_dir}/changelog" vexalt_changelog_head LIMIT_COUNT 1)
if(NOT vexalt_changelog_head MATCHES "^vexalt \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with '${vexalt_changelog_head}': "
        "add an entry for version ${PROJECT_VERSION} on top")
endif()

# The renderer's man page documents every option and parameter of its --help.
if(VEXALT_BUILD_TESTS AND TARGET vexalt-render)
    add_test(NAME vexalt_render_man_page
        COMMAND "${CMAKE_COMMAND}" -DRENDER=$<TARGET_FILE:vexalt-render>
            -DMAN_PAGE=${vexalt_packaging_dir}/vexalt-render.1
            -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/CheckManPage.cmake")
endif()

include(cmake/Package.cmake)
