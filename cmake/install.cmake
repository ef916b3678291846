# What `cmake --install` puts where (GNU install directories), and the Debian package CPack builds from it:
#   bin/taliscope, bin/taliscope-batch
#   share/taliscope/{zones/,servers.ini,rdap/,docs/help.html,names.model}   shipped files, read only
#   share/applications, share/metainfo, share/icons/hicolor     the desktop entry, AppStream data, icons
#   share/man/man1                                              manual pages of both commands
#   lib/systemd/user                                            the watch list's hourly timer and its service
include(GNUInstallDirs)
set(TALISCOPE_SHARE ${CMAKE_INSTALL_DATADIR}/taliscope)
set(TALISCOPE_APP_ID io.quorvane.Taliscope)

install(TARGETS taliscope-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY data/zones data/rdap DESTINATION ${TALISCOPE_SHARE})
install(FILES data/servers.ini DESTINATION ${TALISCOPE_SHARE})
install(FILES ${TALISCOPE_NAME_MODEL} DESTINATION ${TALISCOPE_SHARE})
install(FILES docs/help.html DESTINATION ${TALISCOPE_SHARE}/docs)

# The user timer that checks the watch list: its service names the installed taliscope-batch, whose place
# is known only when installing (the package's /usr, or the prefix given to cmake --install).
install(FILES data/systemd/taliscope-watch.timer DESTINATION lib/systemd/user)
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/data/systemd/taliscope-watch.service.in\" unit)
  string(REPLACE \"@TALISCOPE_BATCH_PATH@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/taliscope-batch\" unit \"\${unit}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/taliscope-watch.service\" \"\${unit}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/taliscope-watch.service\")
")

# Manual pages, compressed as Debian keeps them.
find_program(GZIP gzip REQUIRED)
set(man_pages)
foreach(page taliscope.1 taliscope-batch.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/docs/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page} VERBATIM)
  list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(taliscope_man ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TALISCOPE_GUI)
  install(TARGETS taliscope RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES data/desktop/${TALISCOPE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/desktop/${TALISCOPE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES data/desktop/${TALISCOPE_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
# The PNG sizes, drawn by a small tool of ours from the same shapes as the SVG. Not in a sanitizer build:
# nothing is packaged from one, and the thread checker flags Qt's own image threads in the tool.
if(TALISCOPE_GUI AND NOT TALISCOPE_SANITIZE)
  add_executable(render_icon tools/render_icon.cpp)
  target_link_libraries(render_icon PRIVATE Qt6::Gui)
  set(icon_sizes 16 24 32 48 64 128 256)
  set(icon_files)
  foreach(size ${icon_sizes})
    list(APPEND icon_files ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps/${TALISCOPE_APP_ID}.png)
  endforeach()
  add_custom_command(OUTPUT ${icon_files}
    COMMAND render_icon ${CMAKE_BINARY_DIR}/icons ${icon_sizes}
    DEPENDS render_icon VERBATIM)
  add_custom_target(taliscope_icons ALL DEPENDS ${icon_files})
  # The README's picture of the window (scripts/screenshot.sh); not installed.
  add_executable(taliscope-screenshot EXCLUDE_FROM_ALL tools/screenshot.cpp)
  target_link_libraries(taliscope-screenshot PRIVATE taliscope_gui)
  foreach(size ${icon_sizes})
    install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps/${TALISCOPE_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME taliscope)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_CONTACT "Quorvane <taliscope@quorvane.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find domain names that are still free to register")
set(CPACK_PACKAGE_DESCRIPTION "Taliscope asks the RDAP and WHOIS servers of your zones about every word of a
dictionary and lists the names that are still free, pacing each registry so that it keeps answering.
It comes with taliscope-batch, the same search from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvane.io/taliscope")
# The shared libraries the executables link come from dpkg-shlibdeps; the certificate store RDAP checks
# servers against is a package of its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
