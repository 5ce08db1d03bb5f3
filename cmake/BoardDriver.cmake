# add_board_driver(<Name> SOURCES <files...> [DEFINITIONS <defs...>] [TEST_ONLY])
#
# Firmware build: <Name>.efi, a PE32+ boot-service driver image, and
#                 debug/<Name>.debug, the same link with its DWARF kept (see
#                 board_image_debug_file below).
# Host build:     <Name>.so, a shared object the simulator loads with
#                 RTLD_LOCAL; everything but the entry point is hidden, and the
#                 register-access functions are left for the simulator to supply.
#
# Every image has its manifest, <Name>.manifest beside the CMakeLists.txt that
# adds it (FFS file GUID, version, dependency expression): the packaging
# (cmake/FirmwarePackaging.cmake) turns each image into an FFS file with it.
# Board images are listed in the global property BOARD_DRIVERS and go into
# BoardLayer.fv. TEST_ONLY images (companions that play the platform's part in
# tests) are listed in BOARD_TEST_DRIVERS instead, built into test-images/
# rather than images/, and packaged only into the test flash image.

if(BOARD_FIRMWARE_BUILD)
  set(BOARD_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
  set(BOARD_COMPILE_OPTIONS
      -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics
      -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
      -mno-red-zone -mno-stack-arg-probe -mno-sse -mno-mmx -mgeneral-regs-only
      -ffunction-sections -fdata-sections -Oz
      -gdwarf -mllvm -dwarf-linkage-names=Abstract -fdebug-compilation-dir=. -fdebug-prefix-map=${PROJECT_SOURCE_DIR}/=
      -fdebug-prefix-map=${CMAKE_BINARY_DIR}/=fw-build/
      -Wall -Wextra -Werror)
  set(BOARD_LINK_OPTIONS
      /subsystem:efi_boot_service_driver /entry:DriverEntryPoint /nodefaultlib
      /filealign:32 /nxcompat /dynamicbase /opt:ref /opt:icf /timestamp:0)
  # A fixed COFF time stamp: the same source always links to the same bytes.
  # Sections stay 4 KiB aligned in memory (lld-link's default for x64), so a
  # DXE core with memory protection can map code read-only and data
  # non-executable; the file alignment of 32 keeps the flash image small.
  # DWARF is emitted for every object (it changes no code); the paths in it
  # are relative to the source tree (generated files under fw-build/), so the
  # debug files, and the CodeView signature hashed from them, do not depend on
  # the folder the build ran in. Functions are named in DWARF by their source
  # names only: gdb cannot demangle the MSVC linkage names this target uses,
  # and would otherwise know them by those alone.
  set(BOARD_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
  find_program(BOARD_PYTHON NAMES python3 REQUIRED)
else()
  set(BOARD_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
  set(BOARD_COMPILE_OPTIONS -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -Wall -Wextra -Werror)
  set(BOARD_LINK_OPTIONS)
endif()

include(BoardDebugImages)

function(board_target_options TARGET)
  target_compile_options(${TARGET} PRIVATE ${BOARD_COMPILE_OPTIONS})
  target_include_directories(${TARGET} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/lib)
  if(NOT BOARD_FIRMWARE_BUILD)
    target_compile_definitions(${TARGET} PUBLIC BOARD_HOST_BUILD=1)
  endif()
endfunction()

# board_image_debug_file(<Target>)
#
# The image links once, with /debug: lld-link keeps the DWARF sections in the
# PE (gdb reads them there) and writes a CodeView (RSDS) debug directory entry
# naming <Target>.debug, a plain file name, so no build path reaches the
# image; its GUID is then stamped from the image's own bytes (lld-link hashes
# the PDB it writes beside the link, which holds absolute paths; that PDB is
# not used otherwise). That link is kept as debug/<Target>.debug; the shipped
# <Target>.efi is the same file with the non-loadable DWARF sections stripped,
# so every loaded byte, the debug entry and its signature included, is the
# debug file's.
#
# NAME and DIR give the symbol file another name than the target's and another
# folder than debug/ (the DEBUG flavour keeps <Image>.debug beside its images).
function(board_image_debug_file TARGET)
  cmake_parse_arguments(ARG "" "NAME;DIR" "" ${ARGN})
  set(SYMBOL_NAME ${TARGET})
  set(SYMBOL_DIR ${BOARD_DEBUG_DIR})
  if(ARG_NAME)
    set(SYMBOL_NAME ${ARG_NAME})
  endif()
  if(ARG_DIR)
    set(SYMBOL_DIR ${ARG_DIR})
  endif()
  target_link_options(${TARGET} PRIVATE /debug:full /pdb:${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.pdb
                      /pdbaltpath:${SYMBOL_NAME}.debug /ignore:longsections)
  add_custom_command(TARGET ${TARGET} POST_BUILD
    COMMAND ${BOARD_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/StampCodeViewSignature.py $<TARGET_FILE:${TARGET}>
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SYMBOL_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${TARGET}> ${SYMBOL_DIR}/${SYMBOL_NAME}.debug
    COMMAND ${BOARD_LLVM_OBJCOPY} --strip-debug ${SYMBOL_DIR}/${SYMBOL_NAME}.debug $<TARGET_FILE:${TARGET}>
    VERBATIM)
endfunction()

function(add_board_driver NAME)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "SOURCES;DEFINITIONS" ${ARGN})
  set(MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/${NAME}.manifest)
  if(NOT EXISTS ${MANIFEST})
    message(FATAL_ERROR "add_board_driver(${NAME}): no manifest ${MANIFEST}")
  endif()
  set_property(GLOBAL PROPERTY BOARD_MANIFEST_${NAME} ${MANIFEST})
  set(IMAGE_DIR ${BOARD_IMAGE_DIR})
  if(ARG_TEST_ONLY)
    set(IMAGE_DIR ${CMAKE_BINARY_DIR}/test-images)
  endif()
  if(BOARD_FIRMWARE_BUILD)
    add_executable(${NAME} ${ARG_SOURCES})
    set_target_properties(${NAME} PROPERTIES SUFFIX ".efi" RUNTIME_OUTPUT_DIRECTORY ${IMAGE_DIR})
    target_link_options(${NAME} PRIVATE ${BOARD_LINK_OPTIONS})
    board_image_debug_file(${NAME})
    add_custom_command(TARGET ${NAME} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${NAME}> -P ${PROJECT_SOURCE_DIR}/cmake/PrintImageSize.cmake
      VERBATIM)
  else()
    add_library(${NAME} MODULE ${ARG_SOURCES})
    set_target_properties(${NAME} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${IMAGE_DIR})
    # The entry point lives in the support library; pull it in as the
    # firmware link does with /entry.
    target_link_options(${NAME} PRIVATE -Wl,--undefined=DriverEntryPoint)
  endif()
  board_target_options(${NAME})
  target_compile_definitions(${NAME} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${NAME} PRIVATE DriverSupportLib)
  if(ARG_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY BOARD_TEST_DRIVERS ${NAME})
  else()
    set_property(GLOBAL APPEND PROPERTY BOARD_DRIVERS ${NAME})
    if(BOARD_DEBUG_IMAGES)
      board_add_debug_image(${NAME} ${MANIFEST} SOURCES ${ARG_SOURCES} DEFINITIONS ${ARG_DEFINITIONS})
    endif()
  endif()
endfunction()

# ---- Applications -------------------------------------------------------------
# add_board_application(<Name> SOURCES <files...> [INCLUDES <dirs...>])
#
# Firmware build only: <Name>.efi, a PE32+ EFI application (subsystem 10) for
# tests that run in real firmware, in <build>/apps so that nothing taking every
# image in <build>/images for a driver picks it up. Built with the drivers'
# compile flags and linked like them, as an application; it links
# DriverSupportLib and enters through DriverEntryPoint. The host build
# declares nothing.
function(add_board_application NAME)
  if(NOT BOARD_FIRMWARE_BUILD)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES" ${ARGN})
  add_executable(${NAME} ${ARG_SOURCES})
  set_target_properties(${NAME} PROPERTIES SUFFIX ".efi" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/apps)
  string(REPLACE "/subsystem:efi_boot_service_driver" "/subsystem:efi_application" APPLICATION_LINK_OPTIONS
         "${BOARD_LINK_OPTIONS}")
  target_link_options(${NAME} PRIVATE ${APPLICATION_LINK_OPTIONS})
  board_image_debug_file(${NAME})
  board_target_options(${NAME})
  target_include_directories(${NAME} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${NAME} PRIVATE DriverSupportLib)
endfunction()
