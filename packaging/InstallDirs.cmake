# Where an install puts things, for the install rules next to each target.
include(GNUInstallDirs)

# The simulated library is private and used only when asked for: a real device library of the same SONAME
# installed system-wide is what the programs load by themselves, since they carry no RUNPATH once installed.
# The launchers voltscan-simulated and voltstream-simulated put the simulated one first.
set(VOLTVIEW_INSTALL_SIMULATOR_LIBDIR ${CMAKE_INSTALL_LIBDIR}/voltview/simulator)
set(VOLTVIEW_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DATADIR}/voltview/examples)
set(VOLTVIEW_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/voltview)
set(VOLTVIEW_INSTALL_SIMULATOR_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/voltview-simulator)
