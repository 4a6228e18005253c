# Shared build helpers: one static library per source folder, one test binary per area.

set(MORVANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(MORVANE_WERROR)
  list(APPEND MORVANE_WARNINGS -Werror)
endif()
# In a batch every source but the first is an included file, where GCC warns of any class that uses a type of
# the anonymous namespace (a test fixture, say), though each is still used by its own source alone. Names in
# anonymous namespaces must still differ between the sources of one target.
if(MORVANE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND MORVANE_WARNINGS -Wno-subobject-linkage)
endif()

# GCC 12 at -O2 and above warns falsely on std::string and std::optional code it has inlined into long
# test and benchmark bodies (GCC bugs 105329, 105651 and 107138, among others); library code keeps these.
set(MORVANE_TEST_WARNINGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(MORVANE_TEST_WARNINGS -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict
                            -Wno-maybe-uninitialized)
endif()

# mold links the large test and application binaries several times faster than the default linker.
find_program(MORVANE_MOLD mold)
if(MORVANE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

if(MORVANE_SANITIZE)
  # Line tables are all a sanitizer's report needs; full debug information makes the build a fifth slower.
  if(NOT CMAKE_CXX_FLAGS_DEBUG MATCHES "-g[0-9]")
    set(CMAKE_CXX_FLAGS_DEBUG "-g1" CACHE STRING "Debug flags" FORCE)
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# One precompiled header for every library, test and benchmark, made by a small target of its own that they
# all reuse: most targets compile a single unity batch, for which a header of their own cost more time than
# it saved, and about 100 MB of disk each in a sanitizer build. A header serves only code compiled with the
# same code options and predefined macros, so tests and benchmarks are compiled as position-independent code,
# as libraries are (and every program that links Qt), and _REENTRANT, which libpulse's flags define and the C
# library reads, is defined everywhere: with GNU extensions on, which select more, it changes nothing.
set(MORVANE_PRECOMPILED_HEADERS <nlohmann/json.hpp> <functional> <map> <memory> <optional> <string> <vector>)
add_compile_definitions(_REENTRANT)

# Run once, before the first library or program is defined.
function(morvane_add_precompiled_headers)
  add_library(morvane_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_headers.cpp)
  target_link_libraries(morvane_pch PRIVATE nlohmann_json::nlohmann_json)
  # The warnings too: -Wpedantic changes what the compiler predefines.
  target_compile_options(morvane_pch PRIVATE ${MORVANE_WARNINGS})
  target_precompile_headers(morvane_pch PRIVATE ${MORVANE_PRECOMPILED_HEADERS})
endfunction()

# A program (a test or a benchmark) that compiles with the shared precompiled header.
function(morvane_use_precompiled_header name)
  target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
  target_precompile_headers(${name} REUSE_FROM morvane_pch)
endfunction()

# morvane_library(<name> [DEPS <targets>...] [SOURCES <files>...])
# Without SOURCES, every .cpp of the calling folder (not of its subfolders) is compiled.
function(morvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_precompile_headers(${name} REUSE_FROM morvane_pch)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${MORVANE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY MORVANE_LIBRARIES ${name})
endfunction()

# Libraries link only downward: fails the configuration when a library made by morvane_library reaches
# itself through the links of the others, naming the libraries of the cycle. Run once all are defined.
function(morvane_check_library_layers)
  get_property(libraries GLOBAL PROPERTY MORVANE_LIBRARIES)
  # Each library's closure: every library it reaches through its links.
  foreach(library ${libraries})
    set(reached "")
    get_target_property(frontier ${library} LINK_LIBRARIES)
    while(frontier)
      list(POP_FRONT frontier next)
      if(NOT next IN_LIST libraries OR next IN_LIST reached)
        continue()
      endif()
      list(APPEND reached ${next})
      get_target_property(links ${next} LINK_LIBRARIES)
      if(links)
        list(APPEND frontier ${links})
      endif()
    endwhile()
    set(closure_${library} ${reached})
  endforeach()
  foreach(library ${libraries})
    if(library IN_LIST closure_${library})
      set(cycle ${library})
      foreach(other ${closure_${library}})
        if(NOT other STREQUAL library AND library IN_LIST closure_${other})
          list(APPEND cycle ${other})
        endif()
      endforeach()
      list(JOIN cycle ", " names)
      message(FATAL_ERROR "These libraries link each other in a cycle: ${names}. Libraries link only downward "
                          "(README, Developing): let the lower one publish a signal or take an interface instead.")
    endif()
  endforeach()
endfunction()

# morvane_tests(<binary> [DEPS <targets>...] [SOURCES <files>...] [LABELS <labels>...] [WAITING <suites>...]
#               [ONE_PROCESS <suites>...])
# Without SOURCES, every *_test.cpp of the calling folder (not of its subfolders) is compiled.
# Each test runs in a process of its own and takes one of the cores scripts/test shares out (the resource
# "cores", see morvane_cpu_bound). WAITING: suites ("Fixture", also its instantiations "*/Fixture") whose
# tests spend their time waiting on real peers (a browser, an X server, a bus, a network namespace) rather
# than on a core; they take none, so that scripts/test runs them beside the others, beyond the core count,
# and starts them first. ONE_PROCESS: suites whose cases share a peer that is started once (one browser for
# a table of pages), run as one test named after the suite.
function(morvane_tests name)
  cmake_parse_arguments(ARG "OWN_PROCESSES;PRIVATE_HOME" "" "DEPS;SOURCES;LABELS;WAITING;ONE_PROCESS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  morvane_use_precompiled_header(${name})
  target_compile_options(${name} PRIVATE ${MORVANE_WARNINGS})
  target_compile_options(${name} PRIVATE ${MORVANE_TEST_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} morvane_test_support GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    MORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MORVANE_SHARED_DATA_DIR="${PROJECT_SOURCE_DIR}/../shared/data")
  # Each test is a process of its own, started some 1,800 times in a run. Linked at a fixed address, a
  # program has nothing to relocate when it starts; as a position-independent executable under the
  # sanitizers it has over a million relocations (their globals' descriptions), a third of the time a
  # short test takes. The code itself stays position-independent, as the shared precompiled header wants.
  target_link_options(${name} PRIVATE -no-pie)

  # Tests that start the application itself: each in a process namespace of its own (tests/in_own_processes.sh),
  # so that a Morvane holding a promise never quits or stops another test's programs; with PRIVATE_HOME, the
  # passwd entry's home is a temporary folder too. Discovery and every test run through it.
  set(environment ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_OWN_PROCESSES OR ARG_PRIVATE_HOME)
    set(launcher ${PROJECT_SOURCE_DIR}/tests/in_own_processes.sh)
    if(ARG_PRIVATE_HOME)
      list(APPEND launcher --private-home)
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    list(APPEND environment SKIP_RETURN_CODE 77)
  endif()

  # The gtest filters of the suites named, as "Fixture.*:*/Fixture.*:...".
  set(waiting "")
  foreach(suite ${ARG_WAITING})
    list(APPEND waiting "${suite}.*" "*/${suite}.*")
  endforeach()
  list(JOIN waiting ":" waiting)
  set(together "")
  foreach(suite ${ARG_ONE_PROCESS})
    list(APPEND together "${suite}.*" "*/${suite}.*")
  endforeach()
  list(JOIN together ":" together)
  set(apart "${waiting}")
  if(apart AND together)
    set(apart "${apart}:${together}")
  elseif(together)
    set(apart "${together}")
  endif()

  # Discovered when ctest runs. Their labels, the core a test takes and the order are set apart, once the
  # lists are known (a list of labels would not survive discovery's pairs of properties).
  set(filter "")
  if(apart)
    set(filter TEST_FILTER "-${apart}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter} TEST_LIST ${name}_TESTS
                       PROPERTIES ${environment})
  if(waiting)
    set(filter "${waiting}")
    if(together)
      set(filter "${waiting}-${together}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
                         TEST_LIST ${name}_WAITING_TESTS PROPERTIES ${environment})
  endif()
  set(waiting_labels ${ARG_LABELS} waiting)
  foreach(suite ${ARG_ONE_PROCESS})
    add_test(NAME ${suite} COMMAND ${name} "--gtest_filter=${suite}.*:*/${suite}.*")
    if(suite IN_LIST ARG_WAITING)
      set_tests_properties(${suite} PROPERTIES ${environment} COST 1000 LABELS "${waiting_labels}")
    else()
      set_tests_properties(${suite} PROPERTIES ${environment} RESOURCE_GROUPS cores:1 LABELS "${ARG_LABELS}")
    endif()
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE ${script}
    "# The tests of ${name}: those that work a core take one; those that wait start first.\n"
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_GROUPS cores:1 LABELS \"${ARG_LABELS}\")\n"
    "endforeach()\n"
    "foreach(test IN LISTS ${name}_WAITING_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES COST 1000 LABELS \"${waiting_labels}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Tests registered with add_test that work the cores rather than wait on a peer: each takes one of the
# cores that scripts/test shares out (its resource file names as many "cores" as the machine has),
# while those that wait take none and run beside them, up to four per core.
function(morvane_cpu_bound)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_GROUPS "cores:1")
endfunction()

# morvane_benchmark(<name> SOURCES <files>... DEPS <targets>...)
# OFFSCREEN_MAIN: the benchmark builds and draws views and takes its main from bench/offscreen_main.cpp.
function(morvane_benchmark name)
  cmake_parse_arguments(ARG "OFFSCREEN_MAIN" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  morvane_use_precompiled_header(${name})
  if(ARG_OFFSCREEN_MAIN)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/offscreen_main.cpp)
  endif()
  target_compile_options(${name} PRIVATE ${MORVANE_WARNINGS} ${MORVANE_TEST_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    MORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MORVANE_SHARED_DATA_DIR="${PROJECT_SOURCE_DIR}/../shared/data")
endfunction()

# morvane_fuzz_target(<name> SOURCES <files>... [DEPS <targets>...] [REPLAY <folders>...])
# Built with every build, so a fuzz target never falls behind the code it reads. With clang it is a libFuzzer
# program (scripts/fuzz runs them); with another compiler a small driver replays files and folders given on
# its command line through the same entry point, and the test run replays the REPLAY folders.
function(morvane_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;REPLAY" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE morvane_fuzz_replay_main)
  endif()
  target_compile_options(${name} PRIVATE ${MORVANE_WARNINGS} ${MORVANE_TEST_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND ARG_REPLAY)
    add_test(NAME ${name}_replay COMMAND ${name} ${ARG_REPLAY})
    morvane_cpu_bound(${name}_replay)
  endif()
endfunction()
