# Host test suites and the host-only images they load.
#
# add_board_test(<target> SOURCES <files...>
#                [IMAGES <targets...>]       images (or other targets) the suite loads
#                [LIBRARIES <libs...>]       linked besides GoogleTest's main
#                [INCLUDES <dirs...>] [DEFINITIONS <defs...>]
#                [FIXTURES]                  needs the iasl-built fixtures (FIXTURE_DIR)
#                [WITHOUT_SIMULATOR]         does not link the simulator
#                [SANITIZED]                 always built with the sanitizers
#                [DISCOVERY_TIMEOUT <s>])
#
# Every test of a suite is named "<folder>.<Suite>.<Test>", <folder> being the
# suite's folder under tests/, so `ctest -R '^nvs_area\.'` selects one folder
# (in the sanitized build, "<folder>.<target>.shard<N>": see below).
# The images' folder is IMAGE_DIR in the test's code.
# With -DBOARD_UNIT_TESTS=OFF these programs and their images are left out of
# the build and of ctest (scripts/test.sh: the main build's suite then holds
# what the sanitized build cannot run).
#
# add_board_test_image(<Name> <source>)
#
# A host-only image for a suite (<current binary dir>/images/<Name>.so), built
# like a driver's host form.

include(GoogleTest)
include(Sanitizers)

function(add_board_test TARGET)
  cmake_parse_arguments(ARG "FIXTURES;WITHOUT_SIMULATOR;SANITIZED" "DISCOVERY_TIMEOUT"
                        "SOURCES;IMAGES;LIBRARIES;INCLUDES;DEFINITIONS" ${ARGN})
  add_executable(${TARGET} ${ARG_SOURCES})
  if(NOT BOARD_UNIT_TESTS)
    # Declared (a folder may still set its properties) but neither built nor
    # registered with ctest.
    set_target_properties(${TARGET} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  if(NOT ARG_WITHOUT_SIMULATOR)
    target_link_libraries(${TARGET} PRIVATE boardsim)
  endif()
  target_link_libraries(${TARGET} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
  target_include_directories(${TARGET} PRIVATE ${ARG_INCLUDES})
  # The test's own code is compiled without optimisation in every build: the
  # code under test (images, simulator, tools) keeps the build's optimisation
  # and, in the sanitized build, its checks; a table-driven test file compiles
  # in half the time (clang, against -O1) or two thirds (GCC, against -Og).
  target_compile_options(${TARGET} PRIVATE -Wall -Wextra -O0)
  target_compile_definitions(${TARGET} PRIVATE IMAGE_DIR="${CMAKE_BINARY_DIR}/images" ${ARG_DEFINITIONS})
  if(ARG_FIXTURES)
    target_compile_definitions(${TARGET} PRIVATE FIXTURE_DIR="${BOARD_FIXTURE_DIR}")
    add_dependencies(${TARGET} asl_fixtures)
  endif()
  if(ARG_IMAGES)
    add_dependencies(${TARGET} ${ARG_IMAGES})
  endif()
  if(ARG_SANITIZED)
    board_sanitize(${TARGET})
  endif()
  set(timeout)
  if(ARG_DISCOVERY_TIMEOUT)
    set(timeout DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
  endif()
  if(NOT BOARD_UNIT_TESTS)
    return()
  endif()
  get_filename_component(SUITE ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(BOARD_SANITIZE)
    # Under the sanitizers a process's start-up (the shadow memory, the
    # runtime, each loaded image's instrumented globals) costs more than most
    # tests do: the sanitized build runs each program as a few GoogleTest
    # shards, "<folder>.<target>.shard<N>", each shard one process running
    # its share of the tests. The main build keeps one ctest test per test.
    set(shards 4)
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${SUITE}.${TARGET}.shard${index} COMMAND ${TARGET})
      set_tests_properties(${SUITE}.${TARGET}.shard${index} PROPERTIES
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    gtest_discover_tests(${TARGET} TEST_PREFIX "${SUITE}." DISCOVERY_MODE PRE_TEST ${timeout})
  endif()
endfunction()

function(add_board_test_image NAME SOURCE)
  add_library(${NAME} MODULE ${SOURCE})
  if(NOT BOARD_UNIT_TESTS)
    set_target_properties(${NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set_target_properties(${NAME} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/images)
  board_target_options(${NAME})
  target_link_libraries(${NAME} PRIVATE DriverSupportLib)
  target_link_options(${NAME} PRIVATE -Wl,--undefined=DriverEntryPoint)
endfunction()
