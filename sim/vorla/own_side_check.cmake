# Fails when a simulator's own sources include a header of the first family's libraries: a
# simulator declares its side of every record, table and check itself, so that a layout or a
# formula that differs from the library's shows in a test instead of being shared.
#   cmake -DFOLDERS="<folder>;<folder>" -P own_side_check.cmake
set(library_headers "chequeapi|unitfacts|wiredesk|parthub|linkgate|codelinesplit|glyphread|buildstamp|settingskit|stamprender")
set(found "")
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE sources "${folder}/*.h" "${folder}/*.hpp" "${folder}/*.cpp" "${folder}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${library_headers})/")
    foreach(line IN LISTS lines)
      string(APPEND found "\n  ${source}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "simulator sources include the library's headers:${found}")
endif()
message(STATUS "simulators declare their own side")
