# Shared build settings for the program's own targets.

function(orvanel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                           -Wconversion -Wsign-conversion -Wnull-dereference)
  if(ORVANEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# orvanel_test(NAME name LABEL unit|integration SOURCES ... LIBS ...)
# One GoogleTest executable; every test case becomes a ctest test carrying the label.
function(orvanel_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/host/tests/support)
  orvanel_warnings(${T_NAME})
  target_compile_options(${T_NAME} PRIVATE -Wno-old-style-cast -Wno-conversion -Wno-sign-conversion)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# orvanel_module(TARGET name [DIR dir] [LIBS ...])
# A static library of every .cpp in DIR (default: the current folder), headers included from host/src.
# A folder without sources yet gives an interface library, so that dependants configure.
function(orvanel_module)
  cmake_parse_arguments(M "" "TARGET;DIR" "LIBS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  if(sources)
    add_library(${M_TARGET} STATIC ${sources})
    target_include_directories(${M_TARGET} PUBLIC ${PROJECT_SOURCE_DIR}/host/src)
    target_link_libraries(${M_TARGET} PUBLIC ${M_LIBS})
    orvanel_warnings(${M_TARGET})
  else()
    add_library(${M_TARGET} INTERFACE)
    target_include_directories(${M_TARGET} INTERFACE ${PROJECT_SOURCE_DIR}/host/src)
    target_link_libraries(${M_TARGET} INTERFACE ${M_LIBS})
  endif()
endfunction()

# Adds every folder below the current one that holds a CMakeLists.txt.
function(orvanel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
