# The test programs' TMPDIR, run as `cmake -DFOLDER=<dir> -DSTEP=<empty|check> -P test_tmpdir.cmake`.
#   empty: makes the folder afresh, empty, before the first test that uses it.
#   check: after the last of them, fails naming whatever a test left there, and removes it so
#          that the next run starts clean.
if(NOT FOLDER OR NOT STEP)
  message(FATAL_ERROR "test_tmpdir: FOLDER and STEP are required")
endif()
if(STEP STREQUAL "empty")
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
elseif(STEP STREQUAL "check")
  file(GLOB left LIST_DIRECTORIES true RELATIVE "${FOLDER}" "${FOLDER}/*" "${FOLDER}/.*")
  list(REMOVE_ITEM left "." "..")
  if(left)
    file(REMOVE_RECURSE "${FOLDER}")
    file(MAKE_DIRECTORY "${FOLDER}")
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "the tests left these in TMPDIR (${FOLDER}):\n  ${names}")
  endif()
  message(STATUS "nothing left in ${FOLDER}")
else()
  message(FATAL_ERROR "test_tmpdir: unknown STEP ${STEP}")
endif()
