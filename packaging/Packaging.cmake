# Desktop integration and the Debian packages: `cpack -G DEB` in a build directory makes voltview (the
# programs) and voltview-simulator (the simulated device library and the launchers that use it).
include(${CMAKE_CURRENT_LIST_DIR}/InstallDirs.cmake)

set(here ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${here}/io.voltview.Voltscan.desktop ${here}/io.voltview.Voltstream.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programs)
install(FILES ${here}/io.voltview.Voltscan.svg ${here}/io.voltview.Voltstream.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT programs)
install(FILES ${here}/io.voltview.Voltview.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VOLTVIEW_INSTALL_DOCDIR} RENAME copyright
        COMPONENT programs)

set(VOLTVIEW_MAINTAINER "Voltview developers <developers@voltview.io>" CACHE STRING
    "The packages' maintainer, as the Maintainer field and the changelog name them")

# A native package's changelog, compressed as Debian wants it: no name or time in the gzip header.
configure_file(${here}/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz
                   COMMAND gzip -9n -c changelog > changelog.gz
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog)
add_custom_target(package_changelog ALL DEPENDS changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${VOLTVIEW_INSTALL_DOCDIR}
        COMPONENT programs)

# Manual pages: the programs' own --help, with the sections it does not hold. A sanitizer build does not
# make them (its programs would run under the sanitizer at build time) and is never packaged.
if(NOT VOLTVIEW_SANITIZERS)
  find_program(HELP2MAN help2man REQUIRED)
  set(man_pages)
  foreach(program voltscan voltstream)
    add_custom_command(
      OUTPUT man/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory man
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=1797465600
              PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}
              ${HELP2MAN} --no-info --locale=C.UTF-8 --section=1 --include=${here}/man/${program}.h2m
              --include=${here}/man/common.h2m --output=man/${program}.1 ${program}
      COMMAND gzip -9n -f man/${program}.1
      DEPENDS ${program} ${here}/man/${program}.h2m ${here}/man/common.h2m)
    string(TOUPPER ${program} PROGRAM_UPPER)
    set(PROGRAM ${program})
    configure_file(${here}/man/program-simulated.1.in man/${program}-simulated.1 @ONLY)
    add_custom_command(OUTPUT man/${program}-simulated.1.gz
                       COMMAND gzip -9n -c man/${program}-simulated.1 > man/${program}-simulated.1.gz
                       DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${program}-simulated.1)
    list(APPEND man_pages man/${program}.1.gz man/${program}-simulated.1.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT programs)
    install(FILES ${here}/voltview.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${program} COMPONENT programs)
    if(NOT KALVEX_LIBRARY)
      install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${program}-simulated.1.gz
              DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT simulator)
      install(FILES ${here}/voltview.bash-completion
              DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program}-simulated
              COMPONENT simulator)
    endif()
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voltview)
set(CPACK_PACKAGE_CONTACT "${VOLTVIEW_MAINTAINER}")
# CPack puts this summary before each component's description unless it is CPack's own default; the
# descriptions below begin with their package's summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME voltview)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION [[Voltage viewers for a 64-channel USB analog-input device
Voltscan and Voltstream show the voltage on each input of a 64-channel
(32 differential) 16-bit USB analog-input device, as a reading and a bar, in
one of eight input ranges, single-ended or differential, and record every
scan to CSV, HDF5 or a sigrok session. Voltscan reads all channels every
45 ms; Voltstream streams them at 1000 scans per second.
.
They use the device library libkalvex.so.1 installed on the system. The
package voltview-simulator lets them run with no device attached.]])
# The programs need libkalvex.so.1, which no Debian package provides: it is left out of Depends.
if(KALVEX_LIBRARY)
  get_filename_component(kalvex_dir ${KALVEX_LIBRARY} DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${kalvex_dir})
  set(CPACK_COMPONENTS_ALL programs)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/simulator)
  set(CPACK_COMPONENTS_ALL programs simulator)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS voltview-simulator)
  set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME voltview-simulator)
  set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "voltview (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION [[Simulated device for Voltscan and Voltstream
A device library with the same interface as the real one, presenting one
simulated device (or others, from the files in /usr/share/voltview/examples
named in KALVEX_SIM), so that both programs run with no device attached.
It is private to the launchers voltscan-simulated and voltstream-simulated:
a real device library installed on the system is not shadowed by it.]])
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VOLTVIEW_INSTALL_SIMULATOR_DOCDIR} RENAME copyright
          COMPONENT simulator)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${VOLTVIEW_INSTALL_SIMULATOR_DOCDIR}
          COMPONENT simulator)
endif()
include(CPack)
