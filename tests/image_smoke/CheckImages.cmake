# Runs efi_image_check over every firmware image and every object file that
# went into one, as found at test time.
file(GLOB Images "${IMAGE_DIR}/*.efi")
file(GLOB_RECURSE Objects "${OBJECT_DIR}/drivers/*.obj" "${OBJECT_DIR}/lib/*.obj")
list(LENGTH Images Count)
if(Count EQUAL 0)
  message(FATAL_ERROR "no firmware images in ${IMAGE_DIR}")
endif()
execute_process(COMMAND ${CHECK} ${Images} ${Objects} RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "efi_image_check failed")
endif()
message(STATUS "${Count} image(s) checked")
