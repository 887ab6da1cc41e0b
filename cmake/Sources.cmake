# Collects the sources of one folder. Files ending in _posix.cc or _win32.cc
# are kept only on their own platform, so a service's two forms can sit side
# by side and the build takes the right one.
function(tolvo_collect_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cc")
    list(APPEND all ${found})
  endforeach()
  if(WIN32)
    list(FILTER all EXCLUDE REGEX "_posix\\.cc$")
  else()
    list(FILTER all EXCLUDE REGEX "_win32\\.cc$")
  endif()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Generates a C++ source that embeds text files as string constants.
# tolvo_embed_text(<output.cc> NAMESPACE ns ENTRIES NAME=path ...)
function(tolvo_embed_text output)
  cmake_parse_arguments(ARG "" "NAMESPACE" "ENTRIES" ${ARGN})
  set(deps)
  foreach(entry IN LISTS ARG_ENTRIES)
    string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
    list(APPEND deps "${file}")
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${NODE_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/embed.mjs" text
            --namespace "${ARG_NAMESPACE}" --out "${output}" ${ARG_ENTRIES}
    DEPENDS ${deps} "${PROJECT_SOURCE_DIR}/tools/embed.mjs"
    COMMENT "Embedding ${output}"
    VERBATIM)
endfunction()

# A static library from the sources of the given folders.
function(tolvo_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXTRA;LINK" ${ARGN})
  tolvo_collect_sources(srcs ${ARG_DIRS})
  add_library(${name} STATIC ${srcs} ${ARG_EXTRA})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# The process groups of a program look for the runtime's supervisor beside
# the program; programs built in `dir` (tests, benchmarks) find it through a
# link there to the one built beside the shell.
function(tolvo_link_runtime_supervisor dir)
  file(MAKE_DIRECTORY "${dir}")
  file(CREATE_LINK "${PROJECT_BINARY_DIR}/src/tolvo-runtime-supervisor"
       "${dir}/tolvo-runtime-supervisor" SYMBOLIC)
endfunction()
