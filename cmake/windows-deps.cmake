# Dependencies of the Windows cross build, none of them prebuilt for it:
#  - Brotli compiled from the source of Debian's brotli package
#    (scripts/install-win-deps.sh unpacks it into LUMVANE_BROTLI_SOURCE_DIR);
#  - nlohmann-json, header only, taken from the build machine's package;
#  - GoogleTest compiled from Debian's /usr/src/googletest;
#  - the embed tool, a build-time program, compiled for the build machine.
include_guard(GLOBAL)

set(LUMVANE_WIN_DEPS_DIR "${CMAKE_BINARY_DIR}/deps" CACHE PATH
    "Where install-win-deps.sh unpacked the brotli source package")
# Looked for again until found, so a configure before the unpacking does not stick.
if(NOT EXISTS "${LUMVANE_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h")
  file(GLOB brotli_candidates LIST_DIRECTORIES true "${LUMVANE_WIN_DEPS_DIR}/brotli-*")
  list(SORT brotli_candidates)
  list(POP_BACK brotli_candidates brotli_found)
  set(LUMVANE_BROTLI_SOURCE_DIR "${brotli_found}" CACHE PATH "Unpacked brotli source package" FORCE)
endif()
if(NOT EXISTS "${LUMVANE_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h")
  message(FATAL_ERROR "No brotli source under '${LUMVANE_WIN_DEPS_DIR}': "
                      "run scripts/install-win-deps.sh ${LUMVANE_WIN_DEPS_DIR}")
endif()
file(GLOB brotli_sources "${LUMVANE_BROTLI_SOURCE_DIR}/c/common/*.c"
     "${LUMVANE_BROTLI_SOURCE_DIR}/c/dec/*.c" "${LUMVANE_BROTLI_SOURCE_DIR}/c/enc/*.c")
add_library(lumvane_brotli STATIC ${brotli_sources})
# Debian's source as it is: our warning level is for our own code.
target_compile_options(lumvane_brotli PRIVATE -w)
target_include_directories(lumvane_brotli SYSTEM PUBLIC "${LUMVANE_BROTLI_SOURCE_DIR}/c/include")
add_library(PkgConfig::BROTLI ALIAS lumvane_brotli)

# Only the nlohmann folder: the build machine's /usr/include must never shadow
# the cross compiler's C headers.
set(json_include "${CMAKE_BINARY_DIR}/deps/include")
file(MAKE_DIRECTORY "${json_include}")
file(CREATE_LINK /usr/include/nlohmann "${json_include}/nlohmann" SYMBOLIC)
add_library(lumvane_json INTERFACE)
target_include_directories(lumvane_json SYSTEM INTERFACE "${json_include}")
add_library(nlohmann_json::nlohmann_json ALIAS lumvane_json)

if(LUMVANE_BUILD_TESTS AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()

# The embed tool runs during the build, so it is built for this machine.
set(embed_source "${CMAKE_SOURCE_DIR}/host/tools/embed.cpp")
set(LUMVANE_EMBED_TOOL "${CMAKE_BINARY_DIR}/native/lumvane_embed")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${embed_source}")
if(NOT EXISTS "${LUMVANE_EMBED_TOOL}" OR "${embed_source}" IS_NEWER_THAN "${LUMVANE_EMBED_TOOL}")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/native")
  execute_process(
    COMMAND c++ -std=c++20 -O2 "${embed_source}" -o "${LUMVANE_EMBED_TOOL}" -lbrotlienc
    RESULT_VARIABLE embed_result)
  if(NOT embed_result EQUAL 0)
    message(FATAL_ERROR "Building the embed tool for the build machine failed (needs c++ and libbrotli-dev)")
  endif()
endif()
