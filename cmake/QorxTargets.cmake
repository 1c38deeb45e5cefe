# Warnings and sanitizers come from interface targets that every target of the project links
# privately, never from global flags.
add_library(qorx_warnings INTERFACE)
target_compile_options(qorx_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  -Wno-sign-conversion -Werror=return-type)

add_library(qorx_sanitizers INTERFACE)
if(QORX_SANITIZE)
  target_compile_options(qorx_sanitizers INTERFACE -fsanitize=${QORX_SANITIZE}
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(qorx_sanitizers INTERFACE -fsanitize=${QORX_SANITIZE})
  # GTK programs export their symbols (--export-dynamic comes with GTK's link flags), so
  # JavaScriptCore's shared pointers release through the program's own, checked copy of
  # libstdc++'s release function. WebKit is built without type information, and the vptr check
  # then takes its control blocks for objects of the wrong type and stops the program.
  if(QORX_SANITIZE MATCHES "undefined" AND QORX_WITH_GTK AND NOT QORX_FUZZ)
    target_compile_options(qorx_sanitizers INTERFACE -fno-sanitize=vptr)
  endif()
endif()

# With AddressSanitizer, every program of the build carries its run-time options and the leak
# suppressions of cmake/lsan.supp, so that tests and the end-to-end program are checked alike
# however they are started. Options set in the environment still take precedence. The fuzzing
# build has no window code and keeps the sanitizers' usual, faster unwinding.
if(QORX_SANITIZE MATCHES "address" AND NOT QORX_FUZZ)
  set(lsan_suppressions ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
  set(lsan_web_engine_suppressions ${CMAKE_CURRENT_LIST_DIR}/lsan-web-engine.supp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lsan_suppressions}
    ${lsan_web_engine_suppressions})
  file(READ ${lsan_suppressions} QORX_LSAN_SUPPRESSIONS)
  file(READ ${lsan_web_engine_suppressions} QORX_LSAN_WEB_ENGINE_SUPPRESSIONS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp.in
    ${CMAKE_BINARY_DIR}/generated/sanitizer_defaults.cpp @ONLY)
  target_sources(qorx_sanitizers INTERFACE ${CMAKE_BINARY_DIR}/generated/sanitizer_defaults.cpp)
  # The window tests, which reach the web engine, run through the check of own_leaks.sh.
  set(QORX_WINDOW_TEST_RUNNER ${CMAKE_CURRENT_LIST_DIR}/own_leaks.sh ${PROJECT_SOURCE_DIR}
    ${PROJECT_BINARY_DIR} --)
endif()

# The fuzzing build (clang; scripts/fuzz.sh configures it) instruments the project's code for
# libFuzzer: edge counters and comparisons, without libFuzzer's main, which only the fuzz targets
# link (fuzz/CMakeLists.txt). The other programs of that build get the sanitizers' empty handlers.
if(QORX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QORX_FUZZ needs clang: configure with CC=clang-19 CXX=clang++-19")
  endif()
  target_compile_options(qorx_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Links the project's warnings and sanitizers into TARGET.
function(qorx_target_defaults target)
  target_link_libraries(${target} PRIVATE qorx_warnings qorx_sanitizers)
endfunction()

# One GoogleTest executable per test file: qorx_add_test(NAME SOURCE... LIBS lib... [LABELS l...]).
function(qorx_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  qorx_target_defaults(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  if(QORX_WINDOW_TEST_RUNNER AND "window" IN_LIST ARG_LABELS)
    # gtest_discover_tests runs a test executable, to list its cases and to run each, behind this.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${QORX_WINDOW_TEST_RUNNER})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()
