# Builds UEFI images with clang and lld-link beside the host build: every
# source is compiled by a custom rule, so one build tree holds the host tests
# and the IA32 and x64 images.

find_program(EFI_CLANG NAMES clang clang-14 REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(EFI_COMMON_FLAGS
    -std=c++17 -O2 -Wall -Wextra -Werror
    -ffreestanding -fshort-wchar -nostdlibinc
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
    -mno-stack-arg-probe -fno-asynchronous-unwind-tables
    -I${CMAKE_SOURCE_DIR})
# The CPU baselines firmware is built for: IA32 firmware runs on Pentium-class
# cores (no CMOV, FCOMI, MMX or SSE: i586), x64 firmware on any x86-64 (SSE2
# and nothing newer). Named here rather than left to the target's default, which
# for i686 is a P6 and lets the compiler use CMOV; tests/image checks every
# image's instructions against its baseline.
set(EFI_MARCH_ia32 -march=i586)
set(EFI_MARCH_x64 -march=x86-64)
set(EFI_FLAGS_ia32 --target=i686-unknown-windows ${EFI_MARCH_ia32})
set(EFI_FLAGS_x64 --target=x86_64-unknown-windows ${EFI_MARCH_x64} -mno-red-zone)
set(EFI_MACHINE_ia32 x86)
set(EFI_MACHINE_x64 x64)

# efi_compile(<arch> <out-var> <sources...>): object files for <arch>.
function(efi_compile ARCH OUT_VAR)
  set(OBJECTS)
  foreach(SOURCE ${ARGN})
    file(RELATIVE_PATH REL ${CMAKE_SOURCE_DIR} ${SOURCE})
    set(OBJECT ${CMAKE_BINARY_DIR}/efi-${ARCH}/${REL}.obj)
    get_filename_component(OBJECT_DIR ${OBJECT} DIRECTORY)
    add_custom_command(
      OUTPUT ${OBJECT}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${OBJECT_DIR}
      COMMAND ${EFI_CLANG} ${EFI_FLAGS_${ARCH}} ${EFI_COMMON_FLAGS}
              -MD -MF ${OBJECT}.d -c ${SOURCE} -o ${OBJECT}
      DEPENDS ${SOURCE}
      DEPFILE ${OBJECT}.d
      COMMENT "EFI ${ARCH}: ${REL}"
      VERBATIM)
    list(APPEND OBJECTS ${OBJECT})
  endforeach()
  set(${OUT_VAR} ${OBJECTS} PARENT_SCOPE)
endfunction()

# efi_link_command(<out-var> <arch> <subsystem> <entry> <output> <objects...>)
function(efi_link_command OUT_VAR ARCH SUBSYSTEM ENTRY OUTPUT)
  set(${OUT_VAR}
      ${EFI_LLD_LINK} /nologo /nodefaultlib /Brepro /debug:none
      /machine:${EFI_MACHINE_${ARCH}} /subsystem:${SUBSYSTEM} /entry:${ENTRY}
      /out:${OUTPUT} ${ARGN}
      PARENT_SCOPE)
endfunction()

# efi_image(<target> <arch> <subsystem> <entry> <output> <objects...>)
function(efi_image TARGET ARCH SUBSYSTEM ENTRY OUTPUT)
  efi_link_command(LINK ${ARCH} ${SUBSYSTEM} ${ENTRY} ${OUTPUT} ${ARGN})
  add_custom_command(OUTPUT ${OUTPUT} COMMAND ${LINK} DEPENDS ${ARGN}
                     COMMENT "EFI ${ARCH}: linking ${OUTPUT}" VERBATIM)
  add_custom_target(${TARGET} ALL DEPENDS ${OUTPUT})
endfunction()
