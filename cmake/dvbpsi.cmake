# SPDX-License-Identifier: LGPL-2.1-or-later
# libdvbpsi: always the static library that third_party/libdvbpsi/build.sh made
# from Debian's source with our patches, never a system copy.
#   ORMEX_DVBPSI_PREFIX  the flavour's prefix (default: .deps/lin32, or
#                        MINGW_DEPS / .deps/mingw for Windows); the sanitizer
#                        and fuzz scripts pass their instrumented ones.
# The prefix's stamp must name the patches of this tree: a library built
# before a patch changed fails the configure step instead of linking quietly.
if(WIN32)
  if(MINGW_DEPS)
    set(ormex_dvbpsi_default ${MINGW_DEPS})
  else()
    set(ormex_dvbpsi_default ${CMAKE_SOURCE_DIR}/.deps/mingw)
  endif()
else()
  set(ormex_dvbpsi_default ${CMAKE_SOURCE_DIR}/.deps/lin32)
endif()
set(ORMEX_DVBPSI_PREFIX ${ormex_dvbpsi_default} CACHE PATH "Prefix of the patched static libdvbpsi")

set(DVBPSI_INCLUDE_DIR ${ORMEX_DVBPSI_PREFIX}/include)
set(DVBPSI_LIBRARY ${ORMEX_DVBPSI_PREFIX}/lib/libdvbpsi.a)
set(ormex_dvbpsi_stamp ${ORMEX_DVBPSI_PREFIX}/.stamp)
# ORMEX_DVBPSI_ANY=ON links whatever libdvbpsi the prefix holds (a user's
# own modified build, say), with a warning instead of the stamp check.
option(ORMEX_DVBPSI_ANY "Link a libdvbpsi not built from this tree's patches" OFF)
if(NOT EXISTS ${DVBPSI_LIBRARY} OR NOT EXISTS ${DVBPSI_INCLUDE_DIR}/dvbpsi/dvbpsi.h)
  message(FATAL_ERROR "No libdvbpsi in ${ORMEX_DVBPSI_PREFIX}: run scripts/setup.sh "
                      "(or third_party/libdvbpsi/build.sh)")
endif()
if(NOT EXISTS ${ormex_dvbpsi_stamp})
  file(WRITE ${CMAKE_BINARY_DIR}/dvbpsi-no-stamp "")
  set(ormex_dvbpsi_stamp ${CMAKE_BINARY_DIR}/dvbpsi-no-stamp)
endif()

# The same identity build.sh writes: the source folder and the patches' hash.
file(GLOB ormex_dvbpsi_patches ${CMAKE_SOURCE_DIR}/third_party/libdvbpsi/patches/*.patch)
list(SORT ormex_dvbpsi_patches)
set(ormex_dvbpsi_text "")
foreach(p IN LISTS ormex_dvbpsi_patches)
  file(READ ${p} ormex_one)
  string(APPEND ormex_dvbpsi_text "${ormex_one}")
endforeach()
string(SHA256 ormex_dvbpsi_hash "${ormex_dvbpsi_text}")
string(SUBSTRING ${ormex_dvbpsi_hash} 0 16 ormex_dvbpsi_hash)
file(READ ${ormex_dvbpsi_stamp} ormex_dvbpsi_built)
if(NOT ormex_dvbpsi_built MATCHES "^libdvbpsi-[0-9.]+ ${ormex_dvbpsi_hash} ")
  if(ORMEX_DVBPSI_ANY)
    message(WARNING "${DVBPSI_LIBRARY} was not built from this tree's patches")
  else()
    message(FATAL_ERROR "${DVBPSI_LIBRARY} was not built from this tree's patches "
                        "(stamp: '${ormex_dvbpsi_built}'): run scripts/setup.sh")
  endif()
endif()
list(LENGTH ormex_dvbpsi_patches ORMEX_DVBPSI_PATCH_COUNT)
message(STATUS "libdvbpsi: ${DVBPSI_LIBRARY} (${ORMEX_DVBPSI_PATCH_COUNT} patches, ${ormex_dvbpsi_hash})")
# A rebuilt library or a changed patch configures again, and so checks again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ormex_dvbpsi_stamp} ${ormex_dvbpsi_patches})

add_library(dvbpsi_lib INTERFACE)
target_include_directories(dvbpsi_lib SYSTEM INTERFACE ${DVBPSI_INCLUDE_DIR})
target_link_libraries(dvbpsi_lib INTERFACE ${DVBPSI_LIBRARY})
