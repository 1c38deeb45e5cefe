# The shell on GTK 3 + WebKitGTK 4.1 (PkgConfig::WEBKIT, looked up in the top folder's list).
if(QORX_BUILD_TESTS)
  # The window tests drag and drop with real pointer events.
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
endif()

# The page side of the bridge goes into the library as a string.
set(bridge_script ${CMAKE_CURRENT_SOURCE_DIR}/src/bridge_script.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bridge_script})
file(READ ${bridge_script} QORX_BRIDGE_SCRIPT)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/bridge_script.hpp
  CONTENT "#pragma once\n// Generated from src/bridge_script.js.\nnamespace qorx::shell {\ninline constexpr const char* kBridgeScript = R\"qorx_js(@QORX_BRIDGE_SCRIPT@)qorx_js\";\n}\n"
  @ONLY)

add_library(qorx_shell STATIC
  src/gtk_bridge_key.cpp
  src/gtk_builder.cpp
  src/gtk_commands.cpp
  src/gtk_events.cpp
  src/gtk_menu.cpp
  src/gtk_navigation.cpp
  src/gtk_scheme.cpp
  src/gtk_shell.cpp
  src/gtk_windows.cpp)
add_library(qorx::shell ALIAS qorx_shell)
target_include_directories(qorx_shell PUBLIC include
  PRIVATE src ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(qorx_shell PUBLIC qorx::shell_core qorx::shell_api fmt::fmt
  PRIVATE qorx::platform qorx::glib_ptr PkgConfig::WEBKIT)
qorx_target_defaults(qorx_shell)

if(QORX_BUILD_TESTS)
  # The window tests serve the packer's own fixture page.
  file(GLOB_RECURSE fixture_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/tests/page/*)
  set(fixture_source ${CMAKE_CURRENT_BINARY_DIR}/generated/window_test_page.cpp)
  qorx_pack_page(${fixture_source} DIST ${PROJECT_SOURCE_DIR}/tools/tests/page
    SYMBOL qorx::tests::fixture_page DEPENDS ${fixture_page})
  # The shell's one testing interface, for its own window tests and the program's: built from the
  # shell's private header, so that the program's tests need not include it.
  add_library(qorx_shell_inspection STATIC tests/support/shell_inspection.cpp)
  add_library(qorx::shell_inspection ALIAS qorx_shell_inspection)
  target_include_directories(qorx_shell_inspection PUBLIC tests/support PRIVATE src)
  target_link_libraries(qorx_shell_inspection PUBLIC qorx::shell PkgConfig::WEBKIT
    PRIVATE qorx::platform qorx::glib_ptr)
  qorx_target_defaults(qorx_shell_inspection)

  qorx_add_test(shell_window_test
    SOURCES tests/window_test.cpp ${fixture_source}
    LIBS qorx::shell qorx::shell_test_support qorx::shell_inspection qorx::platform
      qorx::glib_ptr PkgConfig::WEBKIT PkgConfig::XTST
    LABELS window TIMEOUT 120)
  target_include_directories(shell_window_test PRIVATE src ${CMAKE_CURRENT_BINARY_DIR}/generated)
  target_compile_definitions(shell_window_test PRIVATE
    QORX_FIXTURE_PAGE="${PROJECT_SOURCE_DIR}/tools/tests/page")
  qorx_add_test(shell_events_window_test
    SOURCES tests/events_window_test.cpp ${fixture_source}
    LIBS qorx::shell qorx::shell_test_support qorx::shell_inspection qorx::platform
      qorx::glib_ptr PkgConfig::WEBKIT
    LABELS window TIMEOUT 120)
  target_include_directories(shell_events_window_test PRIVATE src)
endif()
