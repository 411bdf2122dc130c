# ot_library(NAME SOURCES ... DEPS ... [TEST_DEPS ...] [TEST_DIRS ...])
#
# One package folder is one library target `ot_NAME` (alias ot::NAME). Tests beside the code
# (`*_test.cpp`) form one GoogleTest binary `ot_NAME_test`, registered with CTest.
include(GoogleTest)
find_package(GTest REQUIRED)

function(ot_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;TEST_DEPS;TEST_DATA;TEST_DIRS;TEST_ENVIRONMENT" ${ARGN})
  set(target ot_${name})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(ot::${name} ALIAS ${target})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  # A library whose sources are grouped in folders keeps its tests beside them, in one binary.
  foreach(dir IN LISTS ARG_TEST_DIRS)
    file(GLOB dir_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
    list(APPEND tests ${dir_tests})
  endforeach()
  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_test PRIVATE OT_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    # Parameterised tests are named by their name generators; without NO_PRETTY_VALUES CTest
    # would append each parameter's printed bytes, which differ from build to build.
    # TEST_ENVIRONMENT sets variables for every test of the package (NAME=value items), before
    # the test process starts, so no test needs to change its own environment while threads run.
    set(test_properties "")
    if(ARG_TEST_ENVIRONMENT)
      set(test_properties PROPERTIES ENVIRONMENT "${ARG_TEST_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${target}_test TEST_PREFIX "${name}." WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                         DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${test_properties})
  endif()
endfunction()
