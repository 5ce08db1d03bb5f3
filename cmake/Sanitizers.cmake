# The sanitizer flags of the host build, spelled once: AddressSanitizer and
# UBSan with no recovery, so the first report ends the program. With
# -DBOARD_SANITIZE=ON every host target carries them (driver shared objects,
# the simulator, tools and tests); a suite that add_board_test() declares
# SANITIZED carries them in every build.
set(BOARD_SANITIZER_LINK_OPTIONS -fsanitize=address,undefined)
set(BOARD_SANITIZER_COMPILE_OPTIONS ${BOARD_SANITIZER_LINK_OPTIONS} -fno-sanitize-recover=all -fno-omit-frame-pointer)

function(board_sanitize TARGET)
  target_compile_options(${TARGET} PRIVATE ${BOARD_SANITIZER_COMPILE_OPTIONS})
  target_link_options(${TARGET} PRIVATE ${BOARD_SANITIZER_LINK_OPTIONS})
endfunction()
