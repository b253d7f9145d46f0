# Desktop integration and the Debian package: `cpack -G DEB` in a build directory makes the package voltview.
include(${CMAKE_CURRENT_LIST_DIR}/InstallDirs.cmake)

set(here ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${here}/io.voltview.Voltscan.desktop ${here}/io.voltview.Voltstream.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${here}/io.voltview.Voltscan.svg ${here}/io.voltview.Voltstream.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${here}/io.voltview.Voltview.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VOLTVIEW_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voltview)
set(CPACK_PACKAGE_CONTACT "Voltview developers <voltview@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [[
Voltscan and Voltstream show the voltage on each input of a 64-channel
(32 differential) 16-bit USB analog-input device, as a reading and a bar, in
one of eight input ranges, single-ended or differential. Voltscan reads all
channels every 45 ms; Voltstream streams them at 1000 scans per second.
]])
if(NOT KALVEX_LIBRARY)
  string(APPEND CPACK_PACKAGE_DESCRIPTION [[

A simulated device library comes with them, so both programs run with no
device attached. To simulate other devices, name one of the files in
/usr/share/voltview/examples in the KALVEX_SIM environment variable.
]])
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(KALVEX_LIBRARY)
  # The programs' dependency on a real device library outside the system's search path is then left out
  # instead of failing the package.
  get_filename_component(kalvex_dir ${KALVEX_LIBRARY} DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${kalvex_dir})
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
