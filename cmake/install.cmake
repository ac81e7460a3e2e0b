# What `cmake --install` puts where. Linux: the plug-in and the three
# stand-ins in lib/ (side by side, each finding its neighbours through
# $ORIGIN), the tool in bin/, the public headers in include/ormex/, a
# pkg-config file and a CMake package. Windows: the DLLs and ormex.exe side
# by side in bin/, headers in include/ormex/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/host/ormex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

if(WIN32)
  install(TARGETS ormex vellum torvan kdlog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE EXCLUDE_FROM_ALL)
  if(TARGET ormex_tool)
    install(TARGETS ormex_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  return()
endif()

install(TARGETS ormex_headers vellum torvan kdlog EXPORT OrmexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ormex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET ormex_tool)
  install(TARGETS ormex_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(ORMEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ormex)
install(EXPORT OrmexTargets NAMESPACE Ormex:: DESTINATION ${ORMEX_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/OrmexConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OrmexConfig.cmake INSTALL_DESTINATION ${ORMEX_CMAKE_DIR} PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrmexConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OrmexConfig.cmake ${CMAKE_BINARY_DIR}/OrmexConfigVersion.cmake
        DESTINATION ${ORMEX_CMAKE_DIR})

configure_file(${CMAKE_SOURCE_DIR}/cmake/ormex.pc.in ${CMAKE_BINARY_DIR}/ormex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ormex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
