# efi_image_check: host-side gate run over every driver image and its objects.
#
#   include(cmake/EfiImageCheck.cmake)    # from the top-level CMakeLists
#
# Defines the host executable target `efi_image_check` (it must be built with
# the host compiler: it runs during the build) and a helper
#
#   efi_image_check_files(<target-name> [MAX_SIZE <bytes>]
#                         FILES <image.efi|object.obj>... [DEPENDS <target>...])
#
# which adds a custom target that reruns the check whenever one of FILES
# changes and fails the build if any check fails. Files ending in .obj/.o are
# checked as COFF objects (no static initialiser sections), everything else as
# a PE32+ EFI boot service driver image. Command line:
#   efi_image_check [--max-size N] [--application] [--debug-dir DIR] FILE...

if(NOT TARGET efi_image_check)
  add_executable(efi_image_check ${PROJECT_SOURCE_DIR}/tools/efi_image_check.cpp)
  target_compile_features(efi_image_check PRIVATE cxx_std_17)
  set_target_properties(efi_image_check PROPERTIES
    CXX_EXTENSIONS OFF
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()

function(efi_image_check_files name)
  cmake_parse_arguments(ARG "" "MAX_SIZE" "FILES;DEPENDS" ${ARGN})
  if(NOT ARG_FILES)
    message(FATAL_ERROR "efi_image_check_files(${name}): FILES is empty")
  endif()
  set(size_args)
  if(DEFINED ARG_MAX_SIZE)
    set(size_args --max-size ${ARG_MAX_SIZE})
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND $<TARGET_FILE:efi_image_check> ${size_args} ${ARG_FILES}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS efi_image_check ${ARG_FILES} ${ARG_DEPENDS}
    COMMENT "efi_image_check ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${stamp})
endfunction()
