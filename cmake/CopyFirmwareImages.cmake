# cmake -DFROM=<fw folder> -DTO=<fw folder> -P CopyFirmwareImages.cmake
#
# The firmware build's outputs that the host build packs and tests, copied
# from another build's firmware folder: the RELEASE and DEBUG images, the
# test-only images, the applications, the OS boot's companion, the debug
# files and the image list. Timestamps are kept and unchanged files are not
# copied again, so the host build repacks only what changed there.
foreach(var FROM TO)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CopyFirmwareImages: -D${var}=... is required")
  endif()
endforeach()
set(folders images images-debug test-images apps os debug)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${FROM}/${folder})
    message(FATAL_ERROR "CopyFirmwareImages: ${FROM} has no ${folder}/ (is it a built firmware folder?)")
  endif()
  file(GLOB files LIST_DIRECTORIES false ${FROM}/${folder}/*.efi ${FROM}/${folder}/*.debug ${FROM}/${folder}/*.txt)
  file(COPY ${files} DESTINATION ${TO}/${folder})
endforeach()
