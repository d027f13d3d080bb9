# Project-wide helpers shared by every component's CMakeLists.txt.

# Adds every folder below the given top folders that has a CMakeLists.txt, outermost first: a
# folder whose parent component already has one is left to that parent.
function(kj_add_component_dirs)
  set(added "")
  foreach(top IN LISTS ARGN)
    # Shallow folders first, so a component that owns its sub-folders is seen before them.
    foreach(pattern "" "*/" "*/*/" "*/*/*/")
      file(GLOB lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
           ${CMAKE_CURRENT_SOURCE_DIR}/${top}/${pattern}CMakeLists.txt)
      list(SORT lists)
      foreach(file IN LISTS lists)
        get_filename_component(dir ${file} DIRECTORY)
        set(covered FALSE)
        foreach(parent IN LISTS added)
          string(FIND "${dir}/" "${parent}/" pos)
          if(pos EQUAL 0)
            set(covered TRUE)
          endif()
        endforeach()
        if(NOT covered)
          list(APPEND added ${dir})
          add_subdirectory(${dir})
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# kj_add_tests(<name> SOURCES ... LIBS ...): one GoogleTest program, registered with CTest.
function(kj_add_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "KJ_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# Parts of the main program register here; app/ links them all into KJ_ZiraviRirov.
function(kj_register_app_library name)
  set_property(GLOBAL APPEND PROPERTY KJ_APP_LIBRARIES ${name})
endfunction()
