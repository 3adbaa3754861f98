# Installation: the filter library (with its SONAME link and the link for
# building against it), its public header and fcsfilter(3) page, the static
# host library libfcshost.a with its headers, the static checker and
# rescuer libfcscheck.a and libfcscheck_host.a with theirs, a pkg-config
# file for each (fcsfilter, fcshost, fcscheck) and a CMake package
# (find_package(fcsfilter) -> fcsfilter::fcsfilter, the component host ->
# fcsfilter::host, the component check -> fcsfilter::check), and
# fcsview with its man page, the magic(5) entry for these files and their
# shared-mime-info type.
include(CMakePackageConfigHelpers)

set(FCS_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/fcsfilter)

# With link-time optimisation, the installed static libraries carry machine
# code beside the optimiser's: a program built without it, or by another
# compiler, links them as it would any archive.
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(target fcshost fcscheck fcscheck_host)
    target_compile_options(${target} PRIVATE -ffat-lto-objects)
  endforeach()
endif()

install(TARGETS fcsfilter fcshost fcscheck fcscheck_host EXPORT fcsfilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/fcsfilter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/fcsfilter.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/fcshost DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT fcsfilterTargets NAMESPACE fcsfilter:: DESTINATION ${FCS_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/fcsfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/fcsfilterConfig.cmake
  INSTALL_DESTINATION ${FCS_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/fcsfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/fcsfilterConfig.cmake
              ${PROJECT_BINARY_DIR}/fcsfilterConfigVersion.cmake
  DESTINATION ${FCS_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so the tree can
# be installed under any prefix (cmake --install --prefix) or moved.
file(RELATIVE_PATH FCS_PC_PREFIX_FROM_PCDIR
     ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" FCS_PC_PREFIX_FROM_PCDIR "${FCS_PC_PREFIX_FROM_PCDIR}")
foreach(pc fcsfilter fcshost fcscheck)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

if(TARGET fcsview)
  # Installed without a run path: the host finds the filter in the library
  # directory of the prefix (bin/../lib), or where the loader looks.
  install(TARGETS fcsview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/fcsview/fcsview.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/fcsview/fcsfilter.magic
    ${PROJECT_SOURCE_DIR}/tools/fcsview/fcsview.schema.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fcsfilter)
  # The desktop's name for the files (shared-mime-info; update-mime-database
  # or the package manager's trigger makes it known).
  install(FILES ${PROJECT_SOURCE_DIR}/tools/fcsview/fcsfilter.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
endif()
