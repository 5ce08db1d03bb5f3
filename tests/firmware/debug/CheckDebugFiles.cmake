# efi_image_check --debug-dir over the firmware build's images, as found at
# test time: drivers and companions as boot-service drivers, the
# applications (but the OVMF test application) as applications.
file(GLOB Drivers "${FW}/images/*.efi" "${FW}/test-images/*.efi" "${FW}/os/*.efi")
file(GLOB Applications "${FW}/apps/*.efi")
list(FILTER Applications EXCLUDE REGEX "/BoardFirmwareTest\\.efi$")
list(LENGTH Drivers DriverCount)
list(LENGTH Applications ApplicationCount)
if(DriverCount LESS 13 OR ApplicationCount LESS 1)
  message(FATAL_ERROR "too few images under ${FW}: ${DriverCount} drivers, ${ApplicationCount} applications")
endif()
execute_process(COMMAND ${CHECK} --debug-dir ${FW}/debug ${Drivers} RESULT_VARIABLE DriverResult)
execute_process(COMMAND ${CHECK} --application --debug-dir ${FW}/debug ${Applications} RESULT_VARIABLE AppResult)
# The DEBUG flavour keeps its symbol files beside its images.
file(GLOB DebugFlavour "${FW}/images-debug/*.efi")
set(DebugFlavourResult 0)
if(DebugFlavour)
  execute_process(COMMAND ${CHECK} --debug-dir ${FW}/images-debug ${DebugFlavour} RESULT_VARIABLE DebugFlavourResult)
endif()
if(NOT DriverResult EQUAL 0 OR NOT AppResult EQUAL 0 OR NOT DebugFlavourResult EQUAL 0)
  message(FATAL_ERROR "an image does not match its debug file")
endif()
message(STATUS "${DriverCount} driver and ${ApplicationCount} application image(s) match their debug files")
