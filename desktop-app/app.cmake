# The program itself: the page build and its stored files, the generated configuration context,
# the executable, its tests with a window, and the installation.

option(QORX_AUTOMATION "Build the end-to-end test variant: --automation lets WebDriver drive it" OFF)
option(QORX_EMBED_YT_DLP_STANDIN
  "Embed the tests' yt-dlp stand-in in place of yt-dlp (end-to-end test variant only)" OFF)

# The page: `npm run build` in frontend/. Its output folder is the configuration's page folder,
# which is relative to this folder; the build takes it relative to this folder's build folder, so
# that several builds of the tree never write the same files ("../frontend/dist" becomes
# build/NAME/frontend/dist).
find_program(QORX_NPM npm REQUIRED)
set(frontend_dir ${PROJECT_SOURCE_DIR}/frontend)
set(config_dir ${CMAKE_CURRENT_SOURCE_DIR}/config)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${config_dir}/application.json)
file(READ ${config_dir}/application.json app_config)
string(JSON page_folder ERROR_VARIABLE page_folder_error GET "${app_config}" page outputFolder)
if(page_folder_error)
  message(FATAL_ERROR "config/application.json: no page.outputFolder: ${page_folder_error}")
endif()
cmake_path(ABSOLUTE_PATH page_folder BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE
  OUTPUT_VARIABLE page_dist)
string(REGEX REPLACE "(.)/+$" "\\1" page_dist "${page_dist}")
# The page build empties its output folder first, so it has to be a folder inside the build tree
# that holds none of the build's own files.
cmake_path(RELATIVE_PATH page_dist BASE_DIRECTORY ${PROJECT_BINARY_DIR}
  OUTPUT_VARIABLE page_dist_in_build)
cmake_path(IS_PREFIX page_dist ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE page_dist_holds_build)
if(page_dist_in_build MATCHES "^(\\.?/?|\\.\\..*)$" OR IS_ABSOLUTE "${page_dist_in_build}"
   OR page_dist_holds_build)
  message(FATAL_ERROR "config/application.json: page.outputFolder \"${page_folder}\" leads to "
    "${page_dist}, which is not a folder of its own inside the build folder ${PROJECT_BINARY_DIR}")
endif()
# A moved page folder has to be built afresh: the page build depends on this file, which changes
# only with the folder.
set(page_folder_record ${CMAKE_CURRENT_BINARY_DIR}/page-folder.txt)
file(CONFIGURE OUTPUT ${page_folder_record} CONTENT "${page_dist}\n")
set(page_stamp ${CMAKE_CURRENT_BINARY_DIR}/page.stamp)
file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${frontend_dir}/src/* ${frontend_dir}/public/*)
list(FILTER page_sources EXCLUDE REGEX "\\.test\\.tsx?$")
add_custom_command(OUTPUT ${page_stamp}
  COMMAND ${QORX_NPM} run build --silent -- --outDir ${page_dist} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${page_stamp}
  WORKING_DIRECTORY ${frontend_dir}
  DEPENDS ${page_sources} ${page_folder_record} ${frontend_dir}/index.html
    ${frontend_dir}/package.json ${frontend_dir}/package-lock.json ${frontend_dir}/vite.config.ts
    ${frontend_dir}/tsconfig.json
  COMMENT "Building the page"
  VERBATIM)

set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${generated_dir})
set(stored_page_source ${generated_dir}/stored_page_files.cpp)
qorx_pack_page(${stored_page_source} DIST ${page_dist} SYMBOL qorx::app::stored_page_files
  DEPENDS ${page_stamp})

set(context_source ${generated_dir}/app_context.cpp)
set(desktop_entry ${generated_dir}/com.dolmaris.qorx.desktop)
add_custom_command(OUTPUT ${context_source} ${desktop_entry}
  COMMAND qorx_gen_context --config ${config_dir}/application.json
    --permissions ${config_dir}/permissions.json --base ${CMAKE_CURRENT_SOURCE_DIR}
    --package qorx --out ${context_source} --desktop-entry ${desktop_entry}
  DEPENDS qorx_gen_context ${config_dir}/application.json ${config_dir}/permissions.json
    ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png
  COMMENT "Generating the application context from the configuration"
  VERBATIM)

# The program apart from main(): its start-up on the GTK shell and the generated sources, which the
# window tests link as well. Object files, so that they link whatever order the libraries that
# need them come in.
add_library(qorx_app OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/src/startup.cpp ${stored_page_source}
  ${context_source})
target_link_libraries(qorx_app PUBLIC qorx::backend qorx::shell)
qorx_target_defaults(qorx_app)

add_executable(qorx main.cpp)
if(QORX_EMBED_YT_DLP_STANDIN)
  if(NOT TARGET qorx::embedded_standin)
    message(FATAL_ERROR "QORX_EMBED_YT_DLP_STANDIN needs the tests (QORX_BUILD_TESTS)")
  endif()
  set(qorx_ytdlp qorx::embedded_standin)
else()
  set(qorx_ytdlp qorx::embedded_ytdlp)
endif()
if(TARGET ${qorx_ytdlp})
  target_link_libraries(qorx PRIVATE ${qorx_ytdlp})
endif()
target_link_libraries(qorx PRIVATE qorx_app qorx::backend qorx::shell)
if(QORX_AUTOMATION)
  target_compile_definitions(qorx PRIVATE QORX_AUTOMATION=1)
endif()
qorx_target_defaults(qorx)

include(GNUInstallDirs)
install(TARGETS qorx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${desktop_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES icons/${file} DESTINATION ${hicolor}/${size}/apps RENAME com.dolmaris.qorx.png)
endforeach()
install(FILES icons/icon.svg DESTINATION ${hicolor}/scalable/apps RENAME com.dolmaris.qorx.svg)

if(QORX_BUILD_TESTS)
  qorx_add_test(app_window_test SOURCES tests/window/app_window_test.cpp
    LIBS qorx_app qorx::backend qorx::shell qorx::shell_test_support qorx::shell_inspection
      qorx::embedded_standin PkgConfig::WEBKIT
    LABELS window TIMEOUT 120)
  target_compile_definitions(app_window_test PRIVATE
    QORX_APP_BUILD_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    QORX_WINDOW_ICON="${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png")
endif()
