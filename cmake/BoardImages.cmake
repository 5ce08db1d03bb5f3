# The one list of the board's driver images is the global property
# BOARD_DRIVERS: add_board_driver() appends each image, in the order
# drivers/CMakeLists.txt adds its folders, which is the load order the boot
# front end, the reliability sweep and the OVMF run use.
# board_write_image_list() writes it out for what cannot read CMake:
#
#   <build>/generated/BoardImages.h   BOARD_IMAGE_COUNT, BOARD_IMAGE_NAMES (the
#                                     names as string literals, comma-separated)
#                                     and BOARD_IMAGES(X), X(Name) once per image;
#                                     plain macros, so the freestanding firmware
#                                     test application can include it too
#   <images dir>/BoardImages.txt      one name a line, for shell scripts
#
# Both are rewritten only when the list changes.
#
# A board carries one of the NVS area drivers (BOARD_NVS_AREA_DRIVERS, set by
# drivers/nvs_area, the default first); board_variant() gives the images of
# the board that carries a given one.

set(BOARD_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

function(board_write_image_list)
  get_property(images GLOBAL PROPERTY BOARD_DRIVERS)
  if(NOT images)
    message(FATAL_ERROR "board_write_image_list: no add_board_driver() before it")
  endif()
  list(LENGTH images BOARD_IMAGE_COUNT)
  set(BOARD_IMAGE_NAMES "")
  set(BOARD_IMAGE_ENTRIES "")
  foreach(image IN LISTS images)
    if(BOARD_IMAGE_NAMES)
      string(APPEND BOARD_IMAGE_NAMES ", ")
    endif()
    string(APPEND BOARD_IMAGE_NAMES "\"${image}\"")
    string(APPEND BOARD_IMAGE_ENTRIES " \\\n  X(${image})")
  endforeach()
  file(CONFIGURE OUTPUT ${BOARD_GENERATED_DIR}/BoardImages.h @ONLY CONTENT
"// The board's driver images in load order, written by the build from its
// driver list (cmake/BoardImages.cmake); edit drivers/CMakeLists.txt instead.
#pragma once

#define BOARD_IMAGE_COUNT @BOARD_IMAGE_COUNT@
#define BOARD_IMAGE_NAMES @BOARD_IMAGE_NAMES@
#define BOARD_IMAGES(X)@BOARD_IMAGE_ENTRIES@
")
  list(JOIN images "\n" BOARD_IMAGE_LINES)
  file(CONFIGURE OUTPUT ${BOARD_IMAGE_DIR}/BoardImages.txt @ONLY CONTENT "@BOARD_IMAGE_LINES@\n")
endfunction()

# board_nvs_variants(<out>): the NVS area drivers, the default first.
function(board_nvs_variants OUT)
  get_property(drivers GLOBAL PROPERTY BOARD_NVS_AREA_DRIVERS)
  if(NOT drivers)
    message(FATAL_ERROR "board_nvs_variants: BOARD_NVS_AREA_DRIVERS is not set")
  endif()
  set(${OUT} ${drivers} PARENT_SCOPE)
endfunction()

# board_variant(<nvs driver> <images out> <suffix out>): the board images of
# the variant that carries that NVS area driver, in load order, and the
# suffix of its files' names ("" for the default, "-<Driver>" otherwise).
function(board_variant NVS IMAGES_OUT SUFFIX_OUT)
  board_nvs_variants(alternatives)
  get_property(images GLOBAL PROPERTY BOARD_DRIVERS)
  foreach(other IN LISTS alternatives)
    if(NOT other STREQUAL NVS)
      list(REMOVE_ITEM images ${other})
    endif()
  endforeach()
  list(GET alternatives 0 default)
  if(NVS STREQUAL default)
    set(${SUFFIX_OUT} "" PARENT_SCOPE)
  else()
    set(${SUFFIX_OUT} "-${NVS}" PARENT_SCOPE)
  endif()
  set(${IMAGES_OUT} ${images} PARENT_SCOPE)
endfunction()

# board_manifests(<out> <image>...): each image's manifest (add_board_driver()
# requires one), in the order given.
function(board_manifests OUT)
  set(manifests)
  foreach(image IN LISTS ARGN)
    get_property(manifest GLOBAL PROPERTY BOARD_MANIFEST_${image})
    list(APPEND manifests ${manifest})
  endforeach()
  set(${OUT} ${manifests} PARENT_SCOPE)
endfunction()

# board_manifest_table(<output> [DEPEX] <image>...): a rule writing <output>, one
# {"Name", {FFS file GUID}} initialiser a line for the images given, in that
# order, for a freestanding C++ table (cmake/ManifestTable.cmake); with
# DEPEX, {"Name", "<manifest depex expression>"} lines instead.
function(board_manifest_table OUTPUT)
  cmake_parse_arguments(TABLE "DEPEX" "" "" ${ARGN})
  board_manifests(manifests ${TABLE_UNPARSED_ARGUMENTS})
  list(JOIN manifests "|" manifest_arg)
  set(depex_arg "")
  if(TABLE_DEPEX)
    set(depex_arg -DDEPEX=1)
  endif()
  add_custom_command(OUTPUT ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} "-DMANIFESTS=${manifest_arg}" -DOUTPUT=${OUTPUT} ${depex_arg}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManifestTable.cmake
    DEPENDS ${manifests} ${PROJECT_SOURCE_DIR}/cmake/ManifestTable.cmake ${PROJECT_SOURCE_DIR}/cmake/ManifestGuid.cmake
    VERBATIM)
endfunction()
