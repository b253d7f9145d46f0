# Where an install puts things, for the install rules next to each target.
include(GNUInstallDirs)

# Private: the real device library has the same SONAME and may be installed system-wide, and a simulated one
# in the linker's default path would stand in for it in every program that loads it.
set(VOLTVIEW_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/voltview)
set(VOLTVIEW_INSTALL_EXAMPLESDIR ${CMAKE_INSTALL_DATADIR}/voltview/examples)
set(VOLTVIEW_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/voltview)

# Relative, so that the installed tree can move; a RUNPATH, so that LD_LIBRARY_PATH still comes first. A real
# device library is not installed with the programs: the system's search path finds it.
if(KALVEX_LIBRARY)
  set(VOLTVIEW_INSTALL_RPATH "")
else()
  file(RELATIVE_PATH voltview_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/voltview)
  set(VOLTVIEW_INSTALL_RPATH "$ORIGIN/${voltview_bin_to_lib}")
endif()
