# Build helpers shared by every folder of the tree.
#
#   kelora_library(<name> SHARED|STATIC|OBJECT [SOURCES ...] [GLOB <dir>...] [LINK ...])
#   kelora_tests(<name> [LINK ...])            tests/*.cpp of the calling folder, one binary
#   kelora_program(<name> SOURCES ... [LINK ...] [NO_INSTALL])
#
# Shared libraries and programs are installed (cmake --install) under the usual folders of
# the prefix; installed programs find the libraries beside them through a relative run
# path and their data under share/kelora (platform/sys/install_layout.h).
#
# Fuzz targets live in fuzz/<target>.cpp with their seed corpus in fuzz/corpus/<target>/;
# benchmarks in bench/*.cpp. Both link every library registered by kelora_library.

set(KELORA_WARNINGS -Wall -Wextra -Wnon-virtual-dtor -Wformat=2 -Wvla)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KELORA_WARNINGS -Wshadow=local)
endif()
# g++ 12 reports -Wrestrict and -Warray-bounds inside libstdc++'s own string and vector
# code when it inlines them at -O2 and above (false positives, fixed in g++ 13); in the
# optimised configurations they would bury every real warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KELORA_WARNINGS
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-restrict;-Wno-array-bounds>")
endif()
# In a unity build every source is included into a batch file, so g++ takes classes defined
# in a source for classes of a header and warns when they hold types of the source's own
# anonymous namespace; in a source of its own that is sound.
if(KELORA_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KELORA_WARNINGS -Wno-subobject-linkage)
endif()
if(KELORA_WERROR)
  list(APPEND KELORA_WARNINGS -Werror)
endif()

# The mold linker, when the machine has it, links the test programs several times faster.
find_program(KELORA_MOLD mold)
if(KELORA_MOLD AND NOT KELORA_FUZZING)
  add_link_options(-fuse-ld=mold)
endif()

include(GNUInstallDirs)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

if(KELORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers give every global and every checked operation a record that points at
  # names and source locations: a position-independent test program starts by relocating
  # hundreds of thousands of such pointers. Programs of the sanitizer build are linked at a
  # fixed address instead (shipped builds keep position-independent programs).
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()

if(KELORA_FUZZING)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELORA_FUZZING needs clang (scripts/fuzz sets it)")
  endif()
  # Every finding stops the run, so that libFuzzer keeps the input that caused it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

define_property(GLOBAL PROPERTY KELORA_LIBRARIES
  BRIEF_DOCS "Every library of the tree" FULL_DOCS "Linked by fuzz targets and benchmarks")

# Sources that include libjpeg's header are compiled on their own in a unity build: the
# header defines TRUE and FALSE as macros, which would rewrite the names of the sources
# batched after them.
function(kelora_unity_exclusions target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
    if(source MATCHES "\\.cpp$" AND EXISTS ${source})
      file(STRINGS ${source} jpeg REGEX "#include <jpeglib.h>")
      if(jpeg)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# Qt's keyword macros (slots, signals, emit) would rewrite ordinary names of sources batched
# after a source that includes Qt; the code uses none of them.
add_compile_definitions(QT_NO_KEYWORDS)

function(kelora_set_options target)
  if(KELORA_UNITY)
    # At the end of the configuration, when other folders have added their sources too.
    # (A deferred call reads its arguments when it runs: the name is spelled out now.)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL kelora_unity_exclusions [[${target}]])")
  endif()
  target_compile_options(${target} PRIVATE ${KELORA_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

function(kelora_library name type)
  cmake_parse_arguments(ARG "" "" "SOURCES;GLOB;LINK;PRIVATE_LINK" ${ARGN})
  set(sources ${ARG_SOURCES})
  foreach(dir IN LISTS ARG_GLOB)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} ${type} ${sources})
  kelora_set_options(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
  if(NOT type STREQUAL "OBJECT")
    set_property(GLOBAL APPEND PROPERTY KELORA_LIBRARIES ${name})
  endif()
  if(type STREQUAL "SHARED" OR type STREQUAL "MODULE")
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endfunction()

function(kelora_program name)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kelora_set_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# One test binary for the calling folder: every tests/*.cpp, with the folder's fixtures at
# KELORA_FIXTURES and the test-support library linked.
function(kelora_tests name)
  if(NOT KELORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINK;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(${name} ${sources} ${ARG_SOURCES})
  kelora_set_options(${name})
  target_compile_definitions(${name} PRIVATE
    KELORA_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures"
    KELORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LINK} kelora_testsupport GTest::gmock GTest::gtest_main)
  # GoogleTest's headers are the heaviest part of most test sources: they are compiled
  # once for every test program (testing/CMakeLists.txt).
  target_compile_options(${name} PRIVATE -fPIC)
  target_precompile_headers(${name} REUSE_FROM kelora_test_pch)
  if(KELORA_TEST_SOURCE_FLAGS)
    target_compile_options(${name} PRIVATE ${KELORA_TEST_SOURCE_FLAGS})
  endif()
  # One CTest test per suite, listed when CTest reads the tests (cmake/gtest_suites.cmake).
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(SUITES_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(SUITES_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(SUITES_LABELS unit)
include([==[${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Compiles a resource script (dialogs, menus, accelerators, string tables) with the resource
# compiler of tools/rc into constant tables of platform/win and adds them to the target.
# The tables form one win::ResourceModule, by default named <script base name>_resources,
# declared in the generated header "<script base name>.rc.h"; its address is the
# library's instance handle. Scripts #include their id headers beside them or in INCLUDE.
#
#   kelora_resources(<target> <script.rc> [NAME <symbol>] [INCLUDE <folder>...])
function(kelora_resources target script)
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "INCLUDE" ${ARGN})
  get_filename_component(script ${script} ABSOLUTE)
  get_filename_component(base ${script} NAME_WE)
  if(NOT ARG_NAME)
    set(ARG_NAME ${base}_resources)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/resources/${target})
  set(header ${out}/${base}.rc.h)
  set(source ${out}/${base}.rc.cpp)
  set(includes "")
  foreach(folder IN LISTS ARG_INCLUDE)
    get_filename_component(folder ${folder} ABSOLUTE)
    list(APPEND includes -I ${folder})
  endforeach()
  file(MAKE_DIRECTORY ${out})
  add_custom_command(OUTPUT ${source} ${header}
    COMMAND kelora_rc ${script} --name ${ARG_NAME} --header ${header} --source ${source}
            --depfile ${source}.d ${includes}
    DEPENDS kelora_rc ${script}
    DEPFILE ${source}.d
    COMMENT "Compiling resource script ${base}.rc"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
  target_include_directories(${target} PRIVATE ${out})
endfunction()
