# Small helpers shared by the folders' build files.

# q480_add_tests(<area> LIBS <libs...>): one GoogleTest program per tests/<area>/*_test.cpp,
# so a half-written test file breaks only its own program.
function(q480_add_tests area)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${area}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE test_common ${ARG_LIBS} GTest::gtest GTest::gmock)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# Hidden visibility for deliverables: only what carries an export macro is visible.
function(q480_hidden_visibility target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/embed_resource.cmake)
