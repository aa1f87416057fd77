# korvane_module(<target> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# One library per folder: every *.cpp of the folder except *_test.cpp is the library, every
# *_test.cpp goes into one test executable <target>Tests run through CTest. Headers are included as
# "folder/file.h" from the repository root.
function(korvane_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  list(REMOVE_ITEM sources ${tests} "")
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} "${PROJECT_SOURCE_DIR}"
                             "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
  if(KORVANE_TESTS AND tests)
    add_executable(${target}Tests ${tests})
    target_link_libraries(${target}Tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock
                          GTest::gtest_main)
    gtest_discover_tests(${target}Tests DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
