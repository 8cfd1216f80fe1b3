# What `cmake --install` puts beside the programs, and the Debian package that `cpack -G DEB`
# builds from the build tree: stripped programs, dependencies found by dpkg-shlibdeps, the udev
# rule with maintainer scripts that make udev apply it, the desktop file, the icon, AppStream
# metainfo, man pages and bash completion.
include(GNUInstallDirs)

set(QZ3_PROJECT_URL "https://github.com/qz3-panel/qz3-panel"
    CACHE STRING "Home page of the project, named in the package and its AppStream metainfo")
set(QZ3_SCREENSHOT_URL "${QZ3_PROJECT_URL}/raw/main/docs/panel.png"
    CACHE STRING "Screenshot of the window in the AppStream metainfo")
# The date of this source, never the build's clock, so that the same commit gives the same
# files: SOURCE_DATE_EPOCH when set, else the time of the last commit, else (a source archive)
# the modification time of the top-level CMakeLists.txt. A commit configures the tree again.
find_package(Git QUIET)
set(QZ3_SOURCE_EPOCH "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QZ3_SOURCE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE git_status
                  OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_status EQUAL 0)
    file(REAL_PATH "${git_top}" git_top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_real)
  endif()
  if(git_status EQUAL 0 AND git_top STREQUAL source_real)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE git_status
                    OUTPUT_VARIABLE git_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_status EQUAL 0)
      set(QZ3_SOURCE_EPOCH ${git_epoch})
    endif()
    # HEAD, the branch it names and the reflog move with every commit and checkout.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --symbolic-full-name HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(name HEAD logs/HEAD ${git_ref} packed-refs)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${name}
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE git_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(git_file)
        get_filename_component(git_file "${git_file}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
        if(EXISTS "${git_file}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_file}")
        endif()
      endif()
    endforeach()
  endif()
endif()
if(QZ3_SOURCE_EPOCH STREQUAL "")
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt QZ3_SOURCE_EPOCH "%s" UTC)
endif()
# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set: lend it the source's date.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${QZ3_SOURCE_EPOCH})
string(TIMESTAMP QZ3_RELEASE_DATE "%Y-%m-%d" UTC)
if(saved_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
endif()

set(QZ3_METAINFO_ID io.github.qz3panel.qz3_panel)
configure_file(${PROJECT_SOURCE_DIR}/resources/${QZ3_METAINFO_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${QZ3_METAINFO_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${QZ3_METAINFO_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Man pages, compressed as Debian keeps them (gzip -9n: no name, no time stamp).
set(man_pages)
foreach(page qz3-panel.1 qz3ctl.1 qz3-sim.1)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/resources/man/${page} > ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/man/${page}
    VERBATIM)
  list(APPEND man_pages ${out})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/qz3ctl
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
# Ready-made pieces for other programs: the OBS Studio script (Tools -> Scripts).
install(FILES ${PROJECT_SOURCE_DIR}/integrations/obs/qz3_panel_obs.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/qz3-panel/integrations/obs)
install(FILES ${PROJECT_SOURCE_DIR}/integrations/waybar/config.jsonc
              ${PROJECT_SOURCE_DIR}/integrations/waybar/style.css
        DESTINATION ${CMAKE_INSTALL_DATADIR}/qz3-panel/integrations/waybar)
install(FILES ${PROJECT_SOURCE_DIR}/integrations/streamdeck/streamdeck_ui.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/qz3-panel/integrations/streamdeck)

# The Debian changelog from the version and the git history. A native package keeps it as
# changelog.gz.
set(QZ3_PACKAGE_CONTACT "The qz3-panel developers <qz3-panel@users.noreply.github.com>")
execute_process(
  COMMAND sh ${PROJECT_SOURCE_DIR}/resources/debian/changelog.sh ${PROJECT_SOURCE_DIR}
          ${PROJECT_VERSION} ${QZ3_PACKAGE_CONTACT} ${QZ3_SOURCE_EPOCH}
          ${PROJECT_BINARY_DIR}/changelog.gz
  RESULT_VARIABLE changelog_status)
if(NOT changelog_status EQUAL 0)
  message(FATAL_ERROR "resources/debian/changelog.sh failed: ${changelog_status}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/resources/debian/changelog.sh)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME qz3-panel)

# Stripped programs (cpack, cmake --install --strip) also lose the compiler's .comment notes.
# Runs after every program is installed: the install rules of the subdirectories come first.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${CMAKE_INSTALL_BINDIR}/qz3-panel ${CMAKE_INSTALL_BINDIR}/qz3ctl
                    ${CMAKE_INSTALL_BINDIR}/qz3-sim ${QZ3CTL_FULL_DIR}/qz3ctl-full)
      execute_process(
        COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qz3-panel)
set(CPACK_PACKAGE_VENDOR "The qz3-panel developers")
set(CPACK_PACKAGE_CONTACT ${QZ3_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "control panel of the Orbel USB microphone and live-streaming sound card")
# Lines within 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "qz3-panel shows every setting of an Orbel microphone on its own control and\n\
sends each change to the device at once: mixer volumes, ducking, reverb,\n\
equaliser, auto-tune and voice change, noise reduction, presets and the\n\
host-effect pads. It keeps running in the tray and updates the device's\n\
firmware. qz3ctl does the same from the command line, and qz3-sim simulates\n\
a device.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QZ3_PROJECT_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package holding the library `soname` on the building system, into `out`; `fallback` where
# dpkg cannot tell (its name not starting with `fallback`).
function(qz3_package_of soname fallback out)
  execute_process(
    COMMAND sh -c "dpkg -S \"$(readlink -f /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/${soname})\" | cut -d: -f1"
    OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT package MATCHES "^${fallback}")
    set(package ${fallback})
  endif()
  set(${out} ${package} PARENT_SCOPE)
endfunction()
# Qt loads its platform plugins, the update client libcurl, the firmware unlock libcrypto and
# qz3ctl libsystemd at run time, where dpkg-shlibdeps cannot see them. The libraries' packages
# are the ones that hold them on the building system (libcurl4 and libssl3 on Debian 12,
# libcurl4t64 and libssl3t64 on Debian 13; libsystemd0 on both).
qz3_package_of(libcurl.so.4 libcurl4 QZ3_CURL_PACKAGE)
qz3_package_of(libcrypto.so.3 libssl3 QZ3_CRYPTO_PACKAGE)
qz3_package_of(libsystemd.so.0 libsystemd0 QZ3_SYSTEMD_PACKAGE)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, ${QZ3_CURL_PACKAGE} (>= 7.85.0), ${QZ3_CRYPTO_PACKAGE} (>= 3.0.0)")
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${QZ3_SYSTEMD_PACKAGE}")
# Qt's Wayland platform plugin, which a Wayland session uses in place of XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# The OBS script runs in OBS's Python and reaches the panel with GLib's D-Bus (python3-gi).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "obs-studio, python3-gi")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/resources/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
