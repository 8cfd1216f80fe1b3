# What `cmake --install` puts beside the programs, and the Debian package that `cpack -G DEB`
# builds from the build tree: stripped programs, dependencies found by dpkg-shlibdeps, the udev
# rule with maintainer scripts that make udev apply it, the desktop file, the icon, AppStream
# metainfo, man pages and bash completion.
include(GNUInstallDirs)

set(QZ3_PROJECT_URL "https://github.com/qz3-panel/qz3-panel"
    CACHE STRING "Home page of the project, named in the package and its AppStream metainfo")
set(QZ3_SCREENSHOT_URL "${QZ3_PROJECT_URL}/raw/main/docs/panel.png"
    CACHE STRING "Screenshot of the window in the AppStream metainfo")
# The release date of this version; SOURCE_DATE_EPOCH, when set, fixes it.
string(TIMESTAMP QZ3_RELEASE_DATE "%Y-%m-%d" UTC)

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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qz3-panel)
set(CPACK_PACKAGE_VENDOR "The qz3-panel developers")
set(CPACK_PACKAGE_CONTACT "The qz3-panel developers <qz3-panel@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "control panel of the Orbel USB microphone and live-streaming sound card")
set(CPACK_PACKAGE_DESCRIPTION
    "qz3-panel shows every setting of an Orbel microphone on its own control and sends each\n\
change to the device at once: mixer volumes, ducking, reverb, equaliser, auto-tune and\n\
voice change, noise reduction, presets and the host-effect pads. It keeps running in the\n\
tray and updates the device's firmware. qz3ctl does the same from the command line, and\n\
qz3-sim simulates a device.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QZ3_PROJECT_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, where dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/resources/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
