# The DEBUG flavour of the board images (BOARD_DEBUG_IMAGES, on by default so
# the suite builds and tests it). RELEASE stays what ships: build/fw/images
# and build/images hold the RELEASE images, and nothing of the DEBUG code
# reaches them, as every message and assertion is a macro that expands to
# nothing without BOARD_DEBUG_IMAGE. The DEBUG images go beside them:
#
#   build/fw/images-debug/<Name>.efi   PE32+ images, linked as the RELEASE ones
#   build/images-debug/<Name>.so       host shared objects for the simulator
#
# A DEBUG image has its assertions on and reports its messages as
# EFI_DEBUG_CODE status codes through EFI_STATUS_CODE_PROTOCOL
# (lib/BoardDebug.h), with its FFS file GUID as the caller ID.

set(BOARD_DEBUG_IMAGE_DIR ${CMAKE_BINARY_DIR}/images-debug)

# The registry-format GUID of a manifest as a C initializer.
function(board_manifest_guid_initializer MANIFEST OUT)
  file(STRINGS ${MANIFEST} guid_lines REGEX "^[ \t]*guid[ \t]*=")
  string(REGEX MATCH "[0-9A-Fa-f]+-[0-9A-Fa-f]+-[0-9A-Fa-f]+-[0-9A-Fa-f]+-[0-9A-Fa-f]+" guid "${guid_lines}")
  string(LENGTH "${guid}" guid_length)
  if(NOT guid_length EQUAL 36)
    message(FATAL_ERROR "no registry-format GUID in ${MANIFEST}")
  endif()
  string(SUBSTRING ${guid} 0 8 data1)
  string(SUBSTRING ${guid} 9 4 data2)
  string(SUBSTRING ${guid} 14 4 data3)
  set(bytes "")
  foreach(offset 19 21 24 26 28 30 32 34)
    string(SUBSTRING ${guid} ${offset} 2 byte)
    list(APPEND bytes "0x${byte}")
  endforeach()
  list(JOIN bytes ", " bytes)
  set(${OUT} "{0x${data1}, 0x${data2}, 0x${data3}, {${bytes}}}" PARENT_SCOPE)
endfunction()

# board_add_debug_image(<Name> <manifest> SOURCES ... [DEFINITIONS ...]):
# target <Name>-Debug, output <Name>.efi / <Name>.so in images-debug/.
function(board_add_debug_image NAME MANIFEST)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINITIONS" ${ARGN})
  set(TARGET ${NAME}-Debug)
  board_manifest_guid_initializer(${MANIFEST} CALLER_ID)
  set(CALLER_ID_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${NAME}CallerId.cpp)
  file(CONFIGURE OUTPUT ${CALLER_ID_SOURCE} CONTENT
       "// Generated from ${NAME}.manifest: the caller ID of the image's status codes.\n#include \"BoardDebug.h\"\n\nconst EFI_GUID gCallerIdGuid = ${CALLER_ID};\n")
  if(BOARD_FIRMWARE_BUILD)
    add_executable(${TARGET} ${ARG_SOURCES} ${CALLER_ID_SOURCE})
    set_target_properties(${TARGET} PROPERTIES OUTPUT_NAME ${NAME} SUFFIX ".efi"
                          RUNTIME_OUTPUT_DIRECTORY ${BOARD_DEBUG_IMAGE_DIR})
    target_link_options(${TARGET} PRIVATE ${BOARD_LINK_OPTIONS})
  else()
    add_library(${TARGET} MODULE ${ARG_SOURCES} ${CALLER_ID_SOURCE})
    set_target_properties(${TARGET} PROPERTIES OUTPUT_NAME ${NAME} PREFIX ""
                          LIBRARY_OUTPUT_DIRECTORY ${BOARD_DEBUG_IMAGE_DIR})
    target_link_options(${TARGET} PRIVATE -Wl,--undefined=DriverEntryPoint)
  endif()
  board_target_options(${TARGET})
  target_compile_definitions(${TARGET} PRIVATE ${ARG_DEFINITIONS} BOARD_IMAGE_NAME="${NAME}")
  target_link_libraries(${TARGET} PRIVATE DriverSupportLibDebug)
  set_property(GLOBAL APPEND PROPERTY BOARD_DEBUG_DRIVERS ${TARGET})
endfunction()
