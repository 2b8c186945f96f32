# Helpers shared by the folder CMakeLists.

# sorvane_library(<name> <folder> [DEPS libs...])
# A static library from every .cpp directly in <folder>; headers are included by
# their path from the repository root ("platform/rtl/Strings.h").
function(sorvane_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    sorvane_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# sorvane_tests(<label> [DEPS libs...])
# One GoogleTest executable from every .cpp in ./tests, each test case its own ctest
# entry labelled <label>.
function(sorvane_tests label)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  if(NOT SORVANE_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(exe ${label}_tests)
  add_executable(${exe} ${srcs})
  target_link_libraries(${exe} PRIVATE ${A_DEPS} testkit GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${exe} PRIVATE SORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SORVANE_TESTDATA="${PROJECT_SOURCE_DIR}/testdata")
  sorvane_warnings(${exe})
  add_dependencies(${exe} sorvane_runtime_files)
  gtest_discover_tests(${exe}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60)
endfunction()

# sorvane_publish_ui_loop(<target>)
# The program shares its message loop and clock with the libraries it loads
# (platform/win/UiLoopTable.h): the table's accessor is linked in and exported.
function(sorvane_publish_ui_loop target)
  target_link_options(${target} PRIVATE "LINKER:--undefined=sorvane_ui_loop"
                                        "LINKER:--export-dynamic-symbol=sorvane_ui_loop")
endfunction()
