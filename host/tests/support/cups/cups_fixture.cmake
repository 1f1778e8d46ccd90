# The private CUPS server for tests (../cups_fixture.hpp) and the same server as a program,
# private-cupsd, for tests that are not C++. Include this file wherever a target needs them:
#   include(${PROJECT_SOURCE_DIR}/host/tests/support/cups/cups_fixture.cmake)
#   target_link_libraries(my_tests PRIVATE orvanel_cups_fixture)
include_guard(GLOBAL)
find_package(Cups REQUIRED)
find_package(Threads REQUIRED)

add_library(orvanel_cups_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/../cups_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/../cups_fixture_jobs.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/../cups_fixture_queues.cpp ${CMAKE_CURRENT_LIST_DIR}/../cups_fixture_sinks.cpp)
target_include_directories(orvanel_cups_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${PROJECT_SOURCE_DIR}/host/src)
target_link_libraries(orvanel_cups_fixture PUBLIC Cups::Cups Threads::Threads)
orvanel_warnings(orvanel_cups_fixture)

add_executable(private-cupsd ${CMAKE_CURRENT_LIST_DIR}/private_cupsd.cpp)
target_link_libraries(private-cupsd PRIVATE orvanel_cups_fixture)
orvanel_warnings(private-cupsd)
# A fixed place, whichever folder included this first: build/host/tests/support/cups/private-cupsd.
set_target_properties(private-cupsd PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host/tests/support/cups)
