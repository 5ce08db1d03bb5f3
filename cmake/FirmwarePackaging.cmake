# Packaging of the firmware images, on the host side once the firmware
# ExternalProject has built them:
#
#   build/fw/ffs/<Name>.ffs        one FFS file per board image (BOARD_DRIVERS)
#   build/fw/test-ffs/<Name>.ffs   one per TEST_ONLY image (BOARD_TEST_DRIVERS)
#   build/fw/BoardLayer.fv         a firmware volume of the board files only
#   build/fw/OVMF_CODE_BOARD.fd    BOARD_OVMF_CODE_BASE with the board files,
#                                  the test files and BOARD_TEST_FFS added to
#                                  its DXE volume: an image for test boots
#   build/fw/BoardLayer.txt        the volume's images in load order, one a line
#
# The two NVS area drivers are alternatives (BOARD_NVS_AREA_DRIVERS, set by
# drivers/nvs_area, default first): a board carries one. The files above hold
# the default; each other driver gives a variant with "-<Driver>" in its
# names (BoardLayer-NvsAreaDxe.fv, OVMF_CODE_BOARD-NvsAreaDxe.fd,
# BoardLayer-NvsAreaDxe.txt), built and booted too.
#
# Included before the tests (which read the paths below);
# board_package_firmware() is called at the end of the host build, once every
# add_board_driver has run.
#
# Extra FFS files for the test image, made by rules of their own: append the
# files to the global property BOARD_TEST_FFS and the targets that make them
# to BOARD_TEST_FFS_DEPENDS, e.g.
#   set_property(GLOBAL APPEND PROPERTY BOARD_TEST_FFS ${CMAKE_BINARY_DIR}/x/Companion.ffs)
#   set_property(GLOBAL APPEND PROPERTY BOARD_TEST_FFS_DEPENDS companion_ffs)
# A test-only driver declared with add_board_driver(... TEST_ONLY) in the host
# build as well needs neither: it is packaged and added here.

set(BOARD_OVMF_CODE_BASE /usr/share/OVMF/OVMF_CODE_4M.fd CACHE FILEPATH
    "Flash image whose DXE volume receives the board's files in OVMF_CODE_BOARD.fd")
set(BOARD_FFS_DIR ${BOARD_FIRMWARE_BINARY_DIR}/ffs)
set(BOARD_TEST_FFS_DIR ${BOARD_FIRMWARE_BINARY_DIR}/test-ffs)
set(BOARD_LAYER_FV ${BOARD_FIRMWARE_BINARY_DIR}/BoardLayer.fv)
set(BOARD_CODE_FD ${BOARD_FIRMWARE_BINARY_DIR}/OVMF_CODE_BOARD.fd)

function(board_package_firmware)
  get_property(BOARD_PACKAGED_DRIVERS GLOBAL PROPERTY BOARD_DRIVERS)
  get_property(BOARD_PACKAGED_TEST_DRIVERS GLOBAL PROPERTY BOARD_TEST_DRIVERS)

  # Each image, manifest and FFS file; the images are the firmware build's
  # byproducts, so that Ninja knows their rule and repacks only what relinked.
  set(BOARD_FIRMWARE_IMAGES)
  set(BOARD_FFS_FILES)
  set(BOARD_TEST_FFS_FILES)
  foreach(KIND BOARD TEST)
    if(KIND STREQUAL "BOARD")
      set(NAMES ${BOARD_PACKAGED_DRIVERS})
      set(IMAGE_DIR ${BOARD_FIRMWARE_IMAGE_DIR})
      set(FFS_DIR ${BOARD_FFS_DIR})
    else()
      set(NAMES ${BOARD_PACKAGED_TEST_DRIVERS})
      set(IMAGE_DIR ${BOARD_FIRMWARE_BINARY_DIR}/test-images)
      set(FFS_DIR ${BOARD_TEST_FFS_DIR})
    endif()
    foreach(NAME ${NAMES})
      get_property(MANIFEST GLOBAL PROPERTY BOARD_MANIFEST_${NAME})
      set(IMAGE ${IMAGE_DIR}/${NAME}.efi)
      set(FFS ${FFS_DIR}/${NAME}.ffs)
      add_custom_command(OUTPUT ${FFS}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${FFS_DIR}
        COMMAND fvpack ffs --manifest ${MANIFEST} --pe32 ${IMAGE} -o ${FFS}
        DEPENDS fvpack ${IMAGE} ${MANIFEST}
        COMMENT "Packaging ${NAME}.ffs"
        VERBATIM)
      list(APPEND BOARD_FIRMWARE_IMAGES ${IMAGE} ${BOARD_FIRMWARE_BINARY_DIR}/debug/${NAME}.debug)
      if(KIND STREQUAL "BOARD")
        list(APPEND BOARD_FFS_FILES ${FFS})
      else()
        list(APPEND BOARD_TEST_FFS_FILES ${FFS})
      endif()
    endforeach()
  endforeach()

  ExternalProject_Add_Step(firmware images
    COMMAND ${CMAKE_COMMAND} -E true
    DEPENDEES build
    DEPENDERS install
    BYPRODUCTS ${BOARD_FIRMWARE_IMAGES} ${BOARD_FIRMWARE_BINARY_DIR}/apps/BoardLayerReport.efi
               ${BOARD_FIRMWARE_BINARY_DIR}/debug/BoardLayerReport.debug
    ALWAYS TRUE)

  get_property(BOARD_EXTRA_TEST_FFS GLOBAL PROPERTY BOARD_TEST_FFS)
  get_property(BOARD_EXTRA_TEST_FFS_DEPENDS GLOBAL PROPERTY BOARD_TEST_FFS_DEPENDS)
  set(BOARD_VARIANT_OUTPUTS)
  board_nvs_variants(NVS_DRIVERS)
  foreach(NVS IN LISTS NVS_DRIVERS)
    board_variant(${NVS} VARIANT_IMAGES SUFFIX)
    set(VARIANT_FFS)
    foreach(NAME IN LISTS VARIANT_IMAGES)
      list(APPEND VARIANT_FFS ${BOARD_FFS_DIR}/${NAME}.ffs)
    endforeach()
    set(VARIANT_FV ${BOARD_FIRMWARE_BINARY_DIR}/BoardLayer${SUFFIX}.fv)
    set(VARIANT_FD ${BOARD_FIRMWARE_BINARY_DIR}/OVMF_CODE_BOARD${SUFFIX}.fd)
    list(JOIN VARIANT_IMAGES "\n" VARIANT_LINES)
    file(CONFIGURE OUTPUT ${BOARD_FIRMWARE_BINARY_DIR}/BoardLayer${SUFFIX}.txt CONTENT "${VARIANT_LINES}\n")

    add_custom_command(OUTPUT ${VARIANT_FV}
      COMMAND fvpack fv -o ${VARIANT_FV} ${VARIANT_FFS}
      DEPENDS fvpack ${VARIANT_FFS}
      COMMENT "Packaging BoardLayer${SUFFIX}.fv"
      VERBATIM)
    add_custom_command(OUTPUT ${VARIANT_FD}
      COMMAND fvpack insert --base ${BOARD_OVMF_CODE_BASE} -o ${VARIANT_FD}
              ${VARIANT_FFS} ${BOARD_TEST_FFS_FILES} ${BOARD_EXTRA_TEST_FFS}
      DEPENDS fvpack ${BOARD_OVMF_CODE_BASE} ${VARIANT_FFS} ${BOARD_TEST_FFS_FILES} ${BOARD_EXTRA_TEST_FFS}
              ${BOARD_EXTRA_TEST_FFS_DEPENDS}
      COMMENT "Packaging OVMF_CODE_BOARD${SUFFIX}.fd"
      VERBATIM)
    list(APPEND BOARD_VARIANT_OUTPUTS ${VARIANT_FV} ${VARIANT_FD})
  endforeach()

  add_custom_target(firmware_packages ALL DEPENDS ${BOARD_VARIANT_OUTPUTS})
endfunction()
