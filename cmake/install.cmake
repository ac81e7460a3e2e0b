# SPDX-License-Identifier: LGPL-2.1-or-later
# What `cmake --install` puts where.
#   Linux: the plug-in and the three stand-ins in lib/ (side by side, each
#   finding its neighbours through $ORIGIN), the tool in bin/.
#   Windows: the DLLs, ormex.exe and the example host simple_host.exe side by
#   side in bin/, and README.md (how a host loads Ormex.dll) at the top.
#   Both: the public headers in include/ormex/, the host guide, LICENSE,
#   THIRD_PARTY_NOTICES.md and the example host's source (examples/, which
#   builds against this tree as it stands) in share/doc/Ormex/,
#   lib/pkgconfig/ormex.pc, and a CMake package in lib/cmake/Ormex/ with the
#   toolchain file a host needs beside it. The Windows package has LICENSE and
#   THIRD_PARTY_NOTICES.md at its top as well.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/host/ormex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
set(ORMEX_LEGAL_FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES.md)
install(FILES ${CMAKE_SOURCE_DIR}/docs/host-guide.md ${ORMEX_LEGAL_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# libdvbpsi is linked in with our patches: its licence and the patches go with
# the notice that offers its source.
install(FILES ${CMAKE_SOURCE_DIR}/third_party/libdvbpsi/COPYING.LGPL-2.1 DESTINATION ${CMAKE_INSTALL_DOCDIR}/libdvbpsi)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/third_party/libdvbpsi/patches DESTINATION ${CMAKE_INSTALL_DOCDIR}/libdvbpsi
        FILES_MATCHING PATTERN "*.patch")
install(FILES ${CMAKE_SOURCE_DIR}/examples/simple_host.c ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
set(ORMEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ormex)

if(WIN32)
  install(TARGETS ormex vellum torvan kdlog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE EXCLUDE_FROM_ALL)
  foreach(exe ormex_tool simple_host)
    if(TARGET ${exe})
      install(TARGETS ${exe} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/docs/windows-package.md DESTINATION . RENAME README.md)
  install(FILES ${ORMEX_LEGAL_FILES} DESTINATION .)
  # A Windows host loads everything at run time: it needs only the headers.
  install(TARGETS ormex_headers EXPORT OrmexTargets INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(ORMEX_PLUGIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(ORMEX_PLUGIN_NAME Ormex.dll)
  set(ORMEX_HOST_TOOLCHAIN i686-w64-mingw32.cmake)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/host-i686-w64-mingw32.cmake DESTINATION ${ORMEX_CMAKE_DIR}
          RENAME ${ORMEX_HOST_TOOLCHAIN})
  set(ORMEX_PC_TEMPLATE ormex-windows.pc.in)
else()
  install(TARGETS ormex_headers vellum torvan kdlog EXPORT OrmexTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS ormex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(TARGET ormex_tool)
    install(TARGETS ormex_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  set(ORMEX_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR})
  set(ORMEX_PLUGIN_NAME libormex.so)
  set(ORMEX_HOST_TOOLCHAIN i686-linux-gnu.cmake)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/i686-linux-gnu.cmake DESTINATION ${ORMEX_CMAKE_DIR})
  set(ORMEX_PC_TEMPLATE ormex.pc.in)
endif()

install(EXPORT OrmexTargets NAMESPACE Ormex:: DESTINATION ${ORMEX_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/OrmexConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OrmexConfig.cmake INSTALL_DESTINATION ${ORMEX_CMAKE_DIR} PATH_VARS ORMEX_PLUGIN_DIR)
# The package makes its own 32-bit test, with a message that says what to do;
# the version file's built-in test would only reject the package as "(32bit)".
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrmexConfigVersion.cmake COMPATIBILITY SameMajorVersion
  ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/OrmexConfig.cmake ${CMAKE_BINARY_DIR}/OrmexConfigVersion.cmake
        DESTINATION ${ORMEX_CMAKE_DIR})

configure_file(${CMAKE_SOURCE_DIR}/cmake/${ORMEX_PC_TEMPLATE} ${CMAKE_BINARY_DIR}/ormex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ormex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
