# The fuzz targets and what each one links, shared by the libFuzzer build
# (fuzz/CMakeLists.txt) and the corpus replay that runs inside ctest
# (tests/fuzz_replay). BOARD_ROOT is the source tree's root.
set(BOARD_FUZZ_TARGETS operation_region sleep_state locate_dsdt whole_boot fv_reader fv_manifest fv_insert efi_image_check
                       boot_variables boot_dsdt)

set(BOARD_FUZZ_operation_region_SOURCES
  ${BOARD_ROOT}/fuzz/OperationRegionFuzzer.cpp ${BOARD_ROOT}/drivers/nvs_area/AmlOperationRegion.cpp)
set(BOARD_FUZZ_operation_region_INCLUDES ${BOARD_ROOT}/drivers/nvs_area)

set(BOARD_FUZZ_sleep_state_SOURCES
  ${BOARD_ROOT}/fuzz/SleepStateFuzzer.cpp ${BOARD_ROOT}/drivers/psu_mode/PsuAtAtxModeSwitch.cpp
  ${BOARD_ROOT}/drivers/psu_mode/AmlName.cpp ${BOARD_ROOT}/lib/LocateDsdt.cpp)
set(BOARD_FUZZ_sleep_state_INCLUDES ${BOARD_ROOT}/drivers/psu_mode)

set(BOARD_FUZZ_locate_dsdt_SOURCES ${BOARD_ROOT}/fuzz/LocateDsdtFuzzer.cpp ${BOARD_ROOT}/lib/LocateDsdt.cpp)
set(BOARD_FUZZ_locate_dsdt_INCLUDES)

# The host tools: fvpack's reader, manifest and depex compiler, insert (all
# of fvpack's library, and liblzma), and the PE/COFF gate.
set(BOARD_FUZZ_FVPACK_SOURCES)
foreach(SOURCE FirmwareFileSystem Depex Manifest Lzma VolumeReader VolumeWriter DxeVolumeInsert FileIo)
  list(APPEND BOARD_FUZZ_FVPACK_SOURCES ${BOARD_ROOT}/tools/fvpack/${SOURCE}.cpp)
endforeach()
foreach(TARGET fv_reader fv_manifest fv_insert)
  set(BOARD_FUZZ_${TARGET}_INCLUDES ${BOARD_ROOT}/tools/fvpack)
  set(BOARD_FUZZ_${TARGET}_LIBRARIES lzma)
endforeach()
set(BOARD_FUZZ_fv_reader_SOURCES ${BOARD_ROOT}/fuzz/FvReaderFuzzer.cpp ${BOARD_FUZZ_FVPACK_SOURCES})
set(BOARD_FUZZ_fv_manifest_SOURCES ${BOARD_ROOT}/fuzz/FvManifestFuzzer.cpp ${BOARD_FUZZ_FVPACK_SOURCES})
set(BOARD_FUZZ_fv_insert_SOURCES ${BOARD_ROOT}/fuzz/FvInsertFuzzer.cpp ${BOARD_FUZZ_FVPACK_SOURCES})
set(BOARD_FUZZ_efi_image_check_SOURCES ${BOARD_ROOT}/fuzz/EfiImageCheckFuzzer.cpp)
set(BOARD_FUZZ_efi_image_check_INCLUDES)
# boardsim-boot's readers of variable dumps and DSDT files (tools/), with zlib.
set(BOARD_FUZZ_boot_variables_SOURCES
  ${BOARD_ROOT}/fuzz/BootVariablesFuzzer.cpp ${BOARD_ROOT}/tools/BootInputs.cpp ${BOARD_ROOT}/tools/HostFile.cpp)
set(BOARD_FUZZ_boot_variables_INCLUDES ${BOARD_ROOT}/tools)
set(BOARD_FUZZ_boot_variables_LIBRARIES z)
set(BOARD_FUZZ_boot_dsdt_SOURCES
  ${BOARD_ROOT}/fuzz/BootDsdtFuzzer.cpp ${BOARD_ROOT}/tools/BootInputs.cpp ${BOARD_ROOT}/tools/HostFile.cpp)
set(BOARD_FUZZ_boot_dsdt_INCLUDES ${BOARD_ROOT}/tools)
set(BOARD_FUZZ_boot_dsdt_LIBRARIES z)

# The whole boot: every driver image in the simulator. It links the simulator
# (target boardsim) and loads the images from IMAGE_DIR instead of linking
# driver code, so it takes none of the common sources below.
set(BOARD_FUZZ_whole_boot_SOURCES ${BOARD_ROOT}/fuzz/WholeBootFuzzer.cpp)
set(BOARD_FUZZ_whole_boot_INCLUDES ${BOARD_ROOT}/tests/common)
set(BOARD_FUZZ_whole_boot_SIMULATOR ON)

# What every target but the whole boot links besides its own sources.
set(BOARD_FUZZ_COMMON_SOURCES ${BOARD_ROOT}/fuzz/FuzzSupport.cpp ${BOARD_ROOT}/lib/CopyMem.cpp
                              ${BOARD_ROOT}/lib/AcpiAml.cpp)
set(BOARD_FUZZ_COMMON_INCLUDES ${BOARD_ROOT}/fuzz ${BOARD_ROOT}/include ${BOARD_ROOT}/lib)
