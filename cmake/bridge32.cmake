# The 32-bit tree: can this kernel start 32-bit programs? If not, the tests run under qemu-i386.
try_run(q480_run32_result q480_compile32_result
  ${CMAKE_BINARY_DIR}/bridge32_probe ${CMAKE_CURRENT_LIST_DIR}/bridge32_probe/probe.c
  COMPILE_DEFINITIONS -m32 LINK_OPTIONS -m32)
if(NOT q480_compile32_result)
  message(FATAL_ERROR "the compiler cannot build 32-bit programs (g++-multilib missing?)")
endif()
find_program(Q480_QEMU_I386 qemu-i386)
if(NOT q480_run32_result EQUAL 0)
  if(NOT Q480_QEMU_I386)
    message(FATAL_ERROR "this kernel cannot start 32-bit programs and qemu-i386 is missing (qemu-user)")
  endif()
  set(Q480_TEST_EMULATOR ${Q480_QEMU_I386})
  message(STATUS "32-bit programs run under ${Q480_QEMU_I386}")
endif()
