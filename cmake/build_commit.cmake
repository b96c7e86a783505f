# Writes the source tree's commit into a header for --version, run on every build: the file is
# rewritten only when the commit changed, so that an unchanged tree rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=.../build_commit.h -P build_commit.cmake
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE failed)
if(failed OR commit STREQUAL "")
  set(commit "unknown")
else()
  execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changes ERROR_QUIET)
  if(NOT changes STREQUAL "")
    string(APPEND commit "+modified")
  endif()
endif()
set(text "// Written by cmake/build_commit.cmake.\n#pragma once\n\ninline constexpr const char* kBuildCommit = \"${commit}\";\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
