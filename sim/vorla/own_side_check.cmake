# Fails when a simulator's own sources include a header of the first family's libraries: a
# simulator declares its side of every record, table and check itself, so that a layout or a
# formula that differs from the library's shows in a test instead of being shared.
#   cmake -DFOLDERS="<folder>;<folder>" -DLIBRARIES=<the libraries' folder> -P own_side_check.cmake
# An include is caught by any folder of its path naming a library (in any letter case: the
# libraries' include folders, the settings store's registry helpers among them) and, when it
# climbs out of its own folder ("../"), by where it lands: inside the libraries' folder.
set(library_names
    "buildstamp|chequeapi|codelinesplit|glyphread|hivestore|linkgate|parthub|settingskit|stamprender|unitfacts|wiredesk|firstfamily")
set(found "")
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE sources "${folder}/*.h" "${folder}/*.hpp" "${folder}/*.cpp" "${folder}/*.c"
       "${folder}/*.cc" "${folder}/*.inc")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    get_filename_component(here "${source}" DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^\">]*)[\">].*$" "\\1" path "${line}")
      string(TOLOWER "${path}" lower)
      set(bad FALSE)
      if(lower MATCHES "(^|/)(${library_names})/")
        set(bad TRUE)
      elseif(path MATCHES "^\\.\\./|/\\.\\./" AND LIBRARIES)
        get_filename_component(lands "${path}" ABSOLUTE BASE_DIR "${here}")
        string(FIND "${lands}/" "${LIBRARIES}/" at)
        if(at EQUAL 0)
          set(bad TRUE)
        endif()
      endif()
      if(bad)
        string(APPEND found "\n  ${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "simulator sources include the library's headers:${found}")
endif()
message(STATUS "simulators declare their own side")
