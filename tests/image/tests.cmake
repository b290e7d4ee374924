# The image checks (label image): both images' headers, every object of each
# image linked on its own, and a second build giving the same bytes.

# image_test(<name> <arguments of check_image.py>...)
function(image_test NAME)
  add_test(NAME image.${NAME}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/image/check_image.py ${ARGN})
  set_tests_properties(image.${NAME} PROPERTIES LABELS image)
endfunction()

foreach(ARCH ia32 x64)
  # Links every object of each image on its own; any symbol that no product
  # source defines (a runtime helper the compiler asked for) fails it.
  set(CHECK_OUTPUT ${CMAKE_BINARY_DIR}/link-check-${ARCH}.efi)
  efi_link_command(LINK_CHECK ${ARCH} efi_application UpdateImageEntry ${CHECK_OUTPUT}
                   ${PRODUCT_OBJECTS_${ARCH}})
  add_test(NAME image.link_check_${ARCH} COMMAND ${LINK_CHECK})
  set_tests_properties(image.link_check_${ARCH} PROPERTIES LABELS image)
  set(CHECK_OUTPUT ${CMAKE_BINARY_DIR}/link-check-dump-${ARCH}.efi)
  efi_link_command(LINK_CHECK ${ARCH} efi_application DumpImageEntry ${CHECK_OUTPUT}
                   ${DUMP_PRODUCT_OBJECTS_${ARCH}})
  add_test(NAME image.link_check_dump_${ARCH} COMMAND ${LINK_CHECK})
  set_tests_properties(image.link_check_dump_${ARCH} PROPERTIES LABELS image)
endforeach()

image_test(headers --image ia32=${ROMWRIGHT_IMAGE_ia32} --image x64=${ROMWRIGHT_IMAGE_x64}
                   --image ia32=${ROMDUMP_IMAGE_ia32} --image x64=${ROMDUMP_IMAGE_x64})
# Every EFI image the build makes, the emulated board's included, holds no
# instruction beyond its CPU baseline (i586 for IA32, x86-64 for x64).
set(BASELINE_IMAGES)
foreach(ARCH ia32 x64)
  list(APPEND BASELINE_IMAGES --image ${ARCH}=${ROMWRIGHT_IMAGE_${ARCH}}
                              --image ${ARCH}=${ROMDUMP_IMAGE_${ARCH}})
  if(TARGET board_spi_flash_${ARCH})
    foreach(BOARD_IMAGE SpiFlash StandinShell Probe)
      list(APPEND BASELINE_IMAGES --image ${ARCH}=${CMAKE_BINARY_DIR}/board/${BOARD_IMAGE}-${ARCH}.efi)
    endforeach()
  endif()
endforeach()
add_test(NAME image.baseline
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/image/check_baseline.py
                 ${BASELINE_IMAGES})
set_tests_properties(image.baseline PROPERTIES LABELS image)
image_test(reproducible --reproducible ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
