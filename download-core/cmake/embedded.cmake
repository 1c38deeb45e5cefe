# The executable that the download core writes out and runs, compiled into the image as data.
#
#   qorx::embedded_ytdlp    the program's yt-dlp: the file named by QORX_EMBEDDED_YT_DLP, or by
#                           default Debian's yt_dlp modules packed into a Python zip application
#   qorx::embedded_standin  the tests' yt-dlp stand-in (never linked into the program)
#
# Each is an object library defining embedded_yt_dlp_bytes(). The chosen file is first copied (or
# packed) to a fixed path in the build folder; the object that embeds it with the assembler's
# .incbin depends on that copy, so a changed file rebuilds only the object and what links it.

set(QORX_EMBEDDED_YT_DLP "" CACHE FILEPATH
  "A standalone Linux yt-dlp executable to embed; empty: pack Debian's yt-dlp package")
set(QORX_DEBIAN_YT_DLP_DIR "/usr/lib/python3/dist-packages/yt_dlp" CACHE PATH
  "The yt_dlp Python package packed when QORX_EMBEDDED_YT_DLP is empty")

set(qorx_embed_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
file(MAKE_DIRECTORY ${qorx_embed_dir})

# qorx_embed_file(TARGET FILE): an object library TARGET whose image holds FILE, a build-folder
# path that a custom command of this folder makes.
function(qorx_embed_file target file)
  if(file MATCHES "[\"\\\\]")
    message(FATAL_ERROR "The path of an embedded file may not hold quotes or backslashes: ${file}")
  endif()
  set(QORX_EMBED_FILE ${file})
  set(source ${qorx_embed_dir}/${target}.cpp)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/embedded_data.cpp.in ${source} @ONLY)
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${file})
  # Listing the file as a source ties the command that makes it to this target.
  add_library(${target} OBJECT ${source} ${file})
  target_link_libraries(${target} PRIVATE qorx::download_core)
  qorx_target_defaults(${target})
endfunction()

# The program's yt-dlp.
set(qorx_ytdlp_file ${qorx_embed_dir}/yt-dlp)
if(QORX_EMBEDDED_YT_DLP)
  get_filename_component(qorx_given_ytdlp ${QORX_EMBEDDED_YT_DLP} ABSOLUTE)
  if(NOT EXISTS ${qorx_given_ytdlp} OR IS_DIRECTORY ${qorx_given_ytdlp})
    message(FATAL_ERROR "QORX_EMBEDDED_YT_DLP names no file: ${QORX_EMBEDDED_YT_DLP}")
  endif()
  add_custom_command(OUTPUT ${qorx_ytdlp_file}
    COMMAND ${CMAKE_COMMAND} -E copy ${qorx_given_ytdlp} ${qorx_ytdlp_file}
    DEPENDS ${qorx_given_ytdlp}
    COMMENT "Copying the yt-dlp to embed"
    VERBATIM)
  set(qorx_have_ytdlp ON)
elseif(EXISTS ${QORX_DEBIAN_YT_DLP_DIR}/__init__.py)
  find_program(QORX_PYTHON3 python3 REQUIRED)
  file(GLOB_RECURSE qorx_ytdlp_modules CONFIGURE_DEPENDS ${QORX_DEBIAN_YT_DLP_DIR}/*.py)
  set(qorx_ytdlp_version "unknown")
  if(EXISTS ${QORX_DEBIAN_YT_DLP_DIR}/version.py)
    file(STRINGS ${QORX_DEBIAN_YT_DLP_DIR}/version.py qorx_version_line REGEX "^__version__")
    string(REGEX MATCH "[0-9][0-9.]*" qorx_ytdlp_version "${qorx_version_line}")
  endif()
  message(WARNING
    "Embedding Debian's yt-dlp ${qorx_ytdlp_version} from ${QORX_DEBIAN_YT_DLP_DIR}. Debian 12's "
    "yt-dlp predates the --impersonate and --progress-delta options that Кромлет passes, so its "
    "downloads fail. Give the build a current standalone Linux yt-dlp with "
    "-DQORX_EMBEDDED_YT_DLP=/path/to/yt-dlp (see README.md).")
  add_custom_command(OUTPUT ${qorx_ytdlp_file}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/pack-yt-dlp.sh ${QORX_DEBIAN_YT_DLP_DIR} ${qorx_ytdlp_file}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pack-yt-dlp.sh ${qorx_ytdlp_modules}
    COMMENT "Packing Debian's yt-dlp into a Python zip application"
    VERBATIM)
  set(qorx_have_ytdlp ON)
else()
  message(WARNING "No yt-dlp to embed: neither QORX_EMBEDDED_YT_DLP nor ${QORX_DEBIAN_YT_DLP_DIR} "
    "(Debian's yt-dlp package, installed by scripts/setup.sh). The program cannot be built.")
  set(qorx_have_ytdlp OFF)
endif()
if(qorx_have_ytdlp)
  qorx_embed_file(qorx_embedded_ytdlp ${qorx_ytdlp_file})
  add_library(qorx::embedded_ytdlp ALIAS qorx_embedded_ytdlp)
  if(QORX_BUILD_TESTS)
    qorx_add_test(download_core_embedded_program_check
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/embedded_program_check.cpp
      LIBS qorx::download_core qorx::embedded_ytdlp qorx::test_support
      LABELS download_core)
  endif()
endif()

# The tests' stand-in.
if(QORX_BUILD_TESTS)
  set(qorx_standin_file ${qorx_embed_dir}/standin)
  add_custom_command(OUTPUT ${qorx_standin_file}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qorx_ytdlp_standin> ${qorx_standin_file}
    DEPENDS qorx_ytdlp_standin
    COMMENT "Copying the yt-dlp stand-in to embed"
    VERBATIM)
  qorx_embed_file(qorx_embedded_standin ${qorx_standin_file})
  add_library(qorx::embedded_standin ALIAS qorx_embedded_standin)
endif()
