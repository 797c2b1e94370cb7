# corvane_room(NAME SOURCES glob... DEPS target...)
# Builds the static library corvane_NAME from the .cpp files that the globs
# (relative to the project root) match. A room without sources yet is an
# interface library, so its headers and dependencies are still usable.
set(CORVANE_ROOMS "" CACHE INTERNAL "")

function(corvane_room name)
  cmake_parse_arguments(ROOM "" "" "SOURCES;DEPS" ${ARGN})
  set(sources "")
  foreach(pattern IN LISTS ROOM_SOURCES)
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${pattern}")
    list(APPEND sources ${found})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  set(target corvane_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ROOM_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ROOM_DEPS})
  endif()
  set(CORVANE_ROOMS ${CORVANE_ROOMS} ${target} CACHE INTERNAL "")
endfunction()

# corvane_tests(ROOM LIBS target...): tests/cpp/ROOM/*_test.cpp as one GoogleTest
# program, ROOM_tests, whose tests CTest lists one by one. The target
# corvane_test_programs builds every such program (and nothing else).
function(corvane_tests room)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/cpp/${room}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${room}_tests ${sources})
  target_link_libraries(${room}_tests PRIVATE ${T_LIBS} corvane_test_paths GTest::gtest GTest::gmock GTest::gtest_main)
  # The test programs' own code at -O1 in the optimised tree: the rooms they
  # test keep -O2, and the tests compile a fifth faster.
  target_compile_options(${room}_tests PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  add_dependencies(corvane_test_programs ${room}_tests)
  gtest_discover_tests(${room}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${room} TIMEOUT 300)
endfunction()
