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

# The platform whose backends are built: each module lists its sources for every platform by name, so a
# backend file of another platform placed beside ours is never compiled here.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(ORVANEL_PLATFORM LINUX)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(ORVANEL_PLATFORM WINDOWS)
else()
  message(FATAL_ERROR "Orvanel has no platform backend for ${CMAKE_SYSTEM_NAME}")
endif()

# orvanel_sources(OUT var DIR dir SOURCES ... [LINUX ...] [WINDOWS ...])
# The sources of one folder for the platform being built: the shared ones and that platform's. Every .cpp in
# the folder must be in one of the lists, so that a file added without a list entry fails at configure time
# instead of silently dropping out of the build.
function(orvanel_sources)
  cmake_parse_arguments(S "" "OUT;DIR" "SOURCES;LINUX;WINDOWS" ${ARGN})
  file(GLOB present RELATIVE ${S_DIR} CONFIGURE_DEPENDS ${S_DIR}/*.cpp)
  foreach(f ${present})
    if(NOT f IN_LIST S_SOURCES AND NOT f IN_LIST S_LINUX AND NOT f IN_LIST S_WINDOWS)
      message(FATAL_ERROR "${S_DIR}/${f} is in none of the folder's source lists")
    endif()
  endforeach()
  set(picked)
  foreach(f ${S_SOURCES} ${S_${ORVANEL_PLATFORM}})
    list(APPEND picked ${S_DIR}/${f})
  endforeach()
  set(${S_OUT} ${picked} PARENT_SCOPE)
endfunction()

# orvanel_module(TARGET name SOURCES ... [LINUX ...] [WINDOWS ...] [LIBS ...])
# A static library of the folder's listed sources, headers included from host/src.
function(orvanel_module)
  cmake_parse_arguments(M "" "TARGET" "SOURCES;LINUX;WINDOWS;LIBS" ${ARGN})
  orvanel_sources(OUT sources DIR ${CMAKE_CURRENT_SOURCE_DIR}
    SOURCES ${M_SOURCES} LINUX ${M_LINUX} WINDOWS ${M_WINDOWS})
  add_library(${M_TARGET} STATIC ${sources})
  target_include_directories(${M_TARGET} PUBLIC ${PROJECT_SOURCE_DIR}/host/src)
  target_link_libraries(${M_TARGET} PUBLIC ${M_LIBS})
  orvanel_warnings(${M_TARGET})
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
