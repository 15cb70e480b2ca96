# Writes OUT, a header defining SFPROM_REVISION as the commit SOURCE_DIR is checked out at ("unknown"
# outside git), and rewrites it only when that changes, so that a build recompiles only then.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT revision MATCHES "^[0-9a-f]+$")
  set(revision "unknown")
endif()
set(text "// Written by cmake/revision.cmake at build time.\n#define SFPROM_REVISION \"${revision}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
