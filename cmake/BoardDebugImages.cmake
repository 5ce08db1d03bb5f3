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

include(ManifestGuid)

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
    board_image_debug_file(${TARGET} NAME ${NAME} DIR ${BOARD_DEBUG_IMAGE_DIR})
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

# Host build, after board_package_firmware(): the DEBUG images' FFS files
# (build/fw/ffs-debug/) and OVMF_CODE_BOARD-Debug.fd, the default variant's
# code image with the DEBUG board files, the same test-only files as
# OVMF_CODE_BOARD.fd, and BoardDebugLogCompanion ahead of them all, which
# prints every debug record the status-code router hands it on the serial
# port.
function(board_package_debug_firmware)
  if(NOT BOARD_DEBUG_IMAGES)
    return()
  endif()
  set(DEBUG_IMAGE_DIR ${BOARD_FIRMWARE_BINARY_DIR}/images-debug)
  set(DEBUG_FFS_DIR ${BOARD_FIRMWARE_BINARY_DIR}/ffs-debug)
  set(COMPANION ${BOARD_FIRMWARE_BINARY_DIR}/test-images/BoardDebugLogCompanion.efi)
  set(COMPANION_MANIFEST ${PROJECT_SOURCE_DIR}/tests/firmware/fv/BoardDebugLogCompanion.manifest)
  set(COMPANION_FFS ${DEBUG_FFS_DIR}/BoardDebugLogCompanion.ffs)

  board_nvs_variants(NVS_DRIVERS)
  list(GET NVS_DRIVERS 0 DEFAULT_NVS)
  board_variant(${DEFAULT_NVS} VARIANT_IMAGES UNUSED_SUFFIX)
  set(IMAGES)
  set(FFS_FILES)
  foreach(NAME IN LISTS VARIANT_IMAGES)
    get_property(MANIFEST GLOBAL PROPERTY BOARD_MANIFEST_${NAME})
    set(IMAGE ${DEBUG_IMAGE_DIR}/${NAME}.efi)
    set(FFS ${DEBUG_FFS_DIR}/${NAME}.ffs)
    add_custom_command(OUTPUT ${FFS}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${DEBUG_FFS_DIR}
      COMMAND fvpack ffs --manifest ${MANIFEST} --pe32 ${IMAGE} -o ${FFS}
      DEPENDS fvpack ${IMAGE} ${MANIFEST}
      COMMENT "Packaging DEBUG ${NAME}.ffs"
      VERBATIM)
    list(APPEND IMAGES ${IMAGE})
    list(APPEND FFS_FILES ${FFS})
  endforeach()
  add_custom_command(OUTPUT ${COMPANION_FFS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DEBUG_FFS_DIR}
    COMMAND fvpack ffs --manifest ${COMPANION_MANIFEST} --pe32 ${COMPANION} -o ${COMPANION_FFS}
    DEPENDS fvpack ${COMPANION} ${COMPANION_MANIFEST}
    COMMENT "Packaging BoardDebugLogCompanion.ffs"
    VERBATIM)
  ExternalProject_Add_Step(firmware debug_images
    COMMAND ${CMAKE_COMMAND} -E true
    DEPENDEES build
    DEPENDERS install
    BYPRODUCTS ${IMAGES} ${COMPANION}
    ALWAYS TRUE)

  get_property(TEST_DRIVERS GLOBAL PROPERTY BOARD_TEST_DRIVERS)
  set(TEST_FFS)
  foreach(NAME IN LISTS TEST_DRIVERS)
    list(APPEND TEST_FFS ${BOARD_TEST_FFS_DIR}/${NAME}.ffs)
  endforeach()
  get_property(EXTRA_TEST_FFS GLOBAL PROPERTY BOARD_TEST_FFS)
  get_property(EXTRA_TEST_FFS_DEPENDS GLOBAL PROPERTY BOARD_TEST_FFS_DEPENDS)
  set(DEBUG_FD ${BOARD_FIRMWARE_BINARY_DIR}/OVMF_CODE_BOARD-Debug.fd)
  add_custom_command(OUTPUT ${DEBUG_FD}
    COMMAND fvpack insert --base ${BOARD_OVMF_CODE_BASE} -o ${DEBUG_FD}
            ${COMPANION_FFS} ${FFS_FILES} ${TEST_FFS} ${EXTRA_TEST_FFS}
    DEPENDS fvpack ${BOARD_OVMF_CODE_BASE} ${COMPANION_FFS} ${FFS_FILES} ${TEST_FFS} ${EXTRA_TEST_FFS}
            ${EXTRA_TEST_FFS_DEPENDS}
    COMMENT "Packaging OVMF_CODE_BOARD-Debug.fd"
    VERBATIM)
  add_custom_target(firmware_debug_package ALL DEPENDS ${DEBUG_FD})
endfunction()
