# Shared helpers for the project's own targets.

# corvane_library(NAME SOURCES... [DEPS ...]): a static library for one src/ folder.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  corvane_warnings(${name})
endfunction()

function(corvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # The sanitizers' checks confuse GCC's flow analysis into false "may be used uninitialized" warnings.
  if(CORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# corvane_test(NAME SOURCES... DEPS ...): a GoogleTest executable registered with CTest.
function(corvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} corvane_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  corvane_warnings(${name})
  # Test sources are mostly GoogleTest expansions: optimising them and writing their full debug information took
  # two thirds of their compile time. The code under test keeps the build's own flags; line tables stay.
  target_compile_options(${name} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-O0;-g1>")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    # A list value would be split into property names on the way through discovery: one variable per property.
    ENVIRONMENT "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "CORVANE_BUILD_DIR=set:${PROJECT_BINARY_DIR}")
endfunction()

# CORVANE_SANITIZE: a list for -fsanitize= ("address,undefined" or "thread"), applied to every target compiled
# after this point; empty for a normal build. Undefined behaviour ends the program instead of printing and going on.
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers for every target, as -fsanitize= takes them")
if(CORVANE_SANITIZE)
  # Unoptimised, with line tables: the instrumented code builds far quicker, and every frame shows in a report.
  add_compile_options(-fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer -O0 -g1)
  add_link_options(-fsanitize=${CORVANE_SANITIZE})
  if(CORVANE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
