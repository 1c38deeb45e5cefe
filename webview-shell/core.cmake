# The shell's parts that need no window: the stored page files (lookup and decoding), the
# permission check and the menu's description. They build in every variant, so that the sanitizer
# builds cover them too, and the build-time tools share their lookup.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_library(qorx_shell_core STATIC src/assets.cpp src/capability.cpp src/context.cpp
  src/event_name.cpp src/menu.cpp)
add_library(qorx::shell_core ALIAS qorx_shell_core)
target_include_directories(qorx_shell_core PUBLIC include PRIVATE src)
target_link_libraries(qorx_shell_core PUBLIC qorx::shell_api fmt::fmt
  PRIVATE PkgConfig::BROTLIDEC PkgConfig::GLIB)
qorx_target_defaults(qorx_shell_core)

if(QORX_BUILD_TESTS)
  # Helpers the shell's tests share with the program's window tests.
  add_library(qorx_shell_test_support INTERFACE)
  add_library(qorx::shell_test_support ALIAS qorx_shell_test_support)
  target_include_directories(qorx_shell_test_support INTERFACE
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
  target_link_libraries(qorx_shell_test_support INTERFACE qorx::shell_core GTest::gtest)

  qorx_add_test(shell_capability_test SOURCES tests/capability_test.cpp
    LIBS qorx::shell_core qorx::shell_test_support LABELS shell)
  qorx_add_test(shell_event_name_test SOURCES tests/event_name_test.cpp
    LIBS qorx::shell_core qorx::shell_testing GTest::gtest LABELS shell)
endif()
