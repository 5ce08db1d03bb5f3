# The fuzz targets and what each one links, shared by the libFuzzer build
# (fuzz/CMakeLists.txt) and the corpus replay that runs inside ctest
# (tests/fuzz_replay). BOARD_ROOT is the source tree's root.
set(BOARD_FUZZ_TARGETS operation_region sleep_state locate_dsdt whole_boot fv_reader fv_manifest fv_insert efi_image_check
                       boot_variables boot_dsdt compare_document)

set(BOARD_FUZZ_operation_region_SOURCES
  ${BOARD_ROOT}/fuzz/OperationRegionFuzzer.cpp ${BOARD_ROOT}/drivers/nvs_area/AmlOperationRegion.cpp)
set(BOARD_FUZZ_operation_region_INCLUDES ${BOARD_ROOT}/drivers/nvs_area)

set(BOARD_FUZZ_sleep_state_SOURCES
  ${BOARD_ROOT}/fuzz/SleepStateFuzzer.cpp ${BOARD_ROOT}/drivers/psu_mode/PsuAtAtxModeSwitch.cpp
  ${BOARD_ROOT}/drivers/psu_mode/AmlName.cpp ${BOARD_ROOT}/lib/LocateDsdt.cpp)
set(BOARD_FUZZ_sleep_state_INCLUDES ${BOARD_ROOT}/drivers/psu_mode)

set(BOARD_FUZZ_locate_dsdt_SOURCES ${BOARD_ROOT}/fuzz/LocateDsdtFuzzer.cpp ${BOARD_ROOT}/lib/LocateDsdt.cpp)
set(BOARD_FUZZ_locate_dsdt_INCLUDES)

# Sources several targets link are compiled once per build, as object
# libraries (see board_fuzz_shared_objects below): the set named "common" goes
# into every target but the whole boot; the others where a target names them
# in BOARD_FUZZ_<target>_SHARED.
set(BOARD_FUZZ_SHARED_SETS common fvpack boot_inputs)
set(BOARD_FUZZ_SHARED_common_SOURCES ${BOARD_ROOT}/fuzz/FuzzSupport.cpp ${BOARD_ROOT}/lib/CopyMem.cpp
                                     ${BOARD_ROOT}/lib/AcpiAml.cpp)
set(BOARD_FUZZ_SHARED_common_INCLUDES)

# The host tools: fvpack's reader, manifest and depex compiler, insert (all
# of fvpack's library, and liblzma), and the PE/COFF gate.
set(BOARD_FUZZ_SHARED_fvpack_SOURCES)
foreach(SOURCE FirmwareFileSystem Depex Manifest Lzma VolumeReader ImageFacts VolumeWriter DxeVolumeInsert FileIo)
  list(APPEND BOARD_FUZZ_SHARED_fvpack_SOURCES ${BOARD_ROOT}/tools/fvpack/${SOURCE}.cpp)
endforeach()
set(BOARD_FUZZ_SHARED_fvpack_INCLUDES ${BOARD_ROOT}/tools/fvpack ${BOARD_ROOT}/include)
foreach(TARGET fv_reader fv_manifest fv_insert)
  set(BOARD_FUZZ_${TARGET}_INCLUDES ${BOARD_ROOT}/tools/fvpack)
  set(BOARD_FUZZ_${TARGET}_LIBRARIES lzma)
  set(BOARD_FUZZ_${TARGET}_SHARED fvpack)
endforeach()
set(BOARD_FUZZ_fv_reader_SOURCES ${BOARD_ROOT}/fuzz/FvReaderFuzzer.cpp)
set(BOARD_FUZZ_fv_manifest_SOURCES ${BOARD_ROOT}/fuzz/FvManifestFuzzer.cpp)
set(BOARD_FUZZ_fv_insert_SOURCES ${BOARD_ROOT}/fuzz/FvInsertFuzzer.cpp)
set(BOARD_FUZZ_efi_image_check_SOURCES ${BOARD_ROOT}/fuzz/EfiImageCheckFuzzer.cpp)
set(BOARD_FUZZ_efi_image_check_INCLUDES)
# boardsim-boot's readers of variable dumps and DSDT files (tools/), with zlib.
set(BOARD_FUZZ_SHARED_boot_inputs_SOURCES ${BOARD_ROOT}/tools/BootInputs.cpp ${BOARD_ROOT}/tools/HostFile.cpp)
set(BOARD_FUZZ_SHARED_boot_inputs_INCLUDES ${BOARD_ROOT}/tools)
foreach(TARGET boot_variables boot_dsdt)
  set(BOARD_FUZZ_${TARGET}_INCLUDES ${BOARD_ROOT}/tools)
  set(BOARD_FUZZ_${TARGET}_LIBRARIES z)
  set(BOARD_FUZZ_${TARGET}_SHARED boot_inputs)
endforeach()
set(BOARD_FUZZ_boot_variables_SOURCES ${BOARD_ROOT}/fuzz/BootVariablesFuzzer.cpp)
set(BOARD_FUZZ_boot_dsdt_SOURCES ${BOARD_ROOT}/fuzz/BootDsdtFuzzer.cpp)

# boardsim-boot --compare's reader of the board's report and the comparison
# of a document with itself. The comparison's header names the simulated
# board, so the target links the simulator (and none of the common sources).
set(BOARD_FUZZ_compare_document_SOURCES ${BOARD_ROOT}/fuzz/CompareDocumentFuzzer.cpp
    ${BOARD_ROOT}/tools/ReportCompare.cpp ${BOARD_ROOT}/tools/ReportDocumentScan.cpp ${BOARD_ROOT}/tools/HostFile.cpp)
set(BOARD_FUZZ_compare_document_INCLUDES ${BOARD_ROOT}/tools)
set(BOARD_FUZZ_compare_document_SIMULATOR ON)

# The whole boot: every driver image in the simulator. It links the simulator
# (target boardsim) and loads the images from IMAGE_DIR instead of linking
# driver code, so it takes none of the common sources below.
set(BOARD_FUZZ_whole_boot_SOURCES ${BOARD_ROOT}/fuzz/WholeBootFuzzer.cpp)
set(BOARD_FUZZ_whole_boot_INCLUDES ${BOARD_ROOT}/tests/common)
set(BOARD_FUZZ_whole_boot_SIMULATOR ON)

# The include folders every target and every shared set compiles with.
set(BOARD_FUZZ_COMMON_INCLUDES ${BOARD_ROOT}/fuzz ${BOARD_ROOT}/include ${BOARD_ROOT}/lib)

# board_fuzz_shared_objects(PREFIX OPTIONS...): one object library
# PREFIX_<set> per shared set, compiled with OPTIONS (the build's sanitizer
# and optimisation flags), and BOARD_FUZZ_<target>_OBJECTS in the caller's
# scope: the objects each target links besides its own sources.
function(board_fuzz_shared_objects PREFIX)
  foreach(SET IN LISTS BOARD_FUZZ_SHARED_SETS)
    add_library(${PREFIX}_${SET} OBJECT ${BOARD_FUZZ_SHARED_${SET}_SOURCES})
    target_include_directories(${PREFIX}_${SET} PRIVATE ${BOARD_FUZZ_COMMON_INCLUDES} ${BOARD_FUZZ_SHARED_${SET}_INCLUDES})
    target_compile_definitions(${PREFIX}_${SET} PRIVATE BOARD_HOST_BUILD=1)
    target_compile_options(${PREFIX}_${SET} PRIVATE ${ARGN})
  endforeach()
  foreach(TARGET IN LISTS BOARD_FUZZ_TARGETS)
    set(OBJECTS)
    if(NOT BOARD_FUZZ_${TARGET}_SIMULATOR)
      foreach(SET common ${BOARD_FUZZ_${TARGET}_SHARED})
        list(APPEND OBJECTS $<TARGET_OBJECTS:${PREFIX}_${SET}>)
      endforeach()
    endif()
    set(BOARD_FUZZ_${TARGET}_OBJECTS ${OBJECTS} PARENT_SCOPE)
  endforeach()
endfunction()
