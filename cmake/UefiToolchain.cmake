# Freestanding x86-64 UEFI images: clang++ for a Windows (PE/COFF) target and
# lld-link, with no C or C++ runtime of any kind.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(BOARD_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(BOARD_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(BOARD_LLVM_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(BOARD_LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

set(CMAKE_CXX_COMPILER ${BOARD_CLANGXX})
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_CXX_FLAGS_INIT "--target=x86_64-unknown-windows")
set(CMAKE_AR ${BOARD_LLVM_AR} CACHE FILEPATH "archiver" FORCE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_CXX_LINK_EXECUTABLE "${BOARD_LLD_LINK} <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_CXX_CREATE_STATIC_LIBRARY "${BOARD_LLVM_AR} rcs <TARGET> <OBJECTS>")

# For a Windows target CMake takes clang for an MSVC look-alike and asks it for
# no dependency files, so a changed header would rebuild no image. The GNU
# driver writes them like for any other target.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
