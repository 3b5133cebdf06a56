# Shared compile settings and helpers for every target of the project.

# World results must be bit-identical between client and server builds: no contraction into
# fused multiply-add, no fast-math, no host-specific instruction sets.
add_library(kestrove_options INTERFACE)
target_compile_options(kestrove_options INTERFACE
  -Wall -Wextra -ffp-contract=off -fno-fast-math)
target_compile_definitions(kestrove_options INTERFACE ASIO_NO_DEPRECATED)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports a false mismatched new/delete inside coroutine frames.
  target_compile_options(kestrove_options INTERFACE -Wno-mismatched-new-delete)
endif()
if(KESTROVE_SANITIZE)
  # Address and undefined-behaviour checks on every target alike, the tests' own code included: a
  # test file compiles the library's inline and template code that it calls (the JSON reader, the
  # codec, the runtime's headers) into its own object, and the linker keeps the first copy it meets,
  # which is most often the test file's. A test program of code without the undefined-behaviour
  # checks would run much of the library unchecked. They cost a test batch about a third more
  # compile time than the address checks alone.
  target_compile_options(kestrove_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  target_link_options(kestrove_options INTERFACE -fsanitize=address,undefined)
endif()
if(KESTROVE_FUZZ)
  target_compile_options(kestrove_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined)
  target_link_options(kestrove_options INTERFACE -fsanitize=address,undefined)
endif()

# Unity builds: the build compiles each batch of a target's .cpp files as one translation unit, so
# the heavy headers they share (GoogleTest, Asio, fmt, the protocol messages) are parsed and their
# inline templates generated once per batch instead of once per file. scripts/check turns this on
# for its release and sanitizer builds; a developer's own build folder stays per file, so that an
# edit recompiles one file and a missing include still shows. A file that cannot share a batch
# (macros or platform headers that leak into the next file) sets SKIP_UNITY_BUILD_INCLUSION.
option(KESTROVE_UNITY_BUILD "Compile each target's sources in batches (faster whole builds)" OFF)
# Files per batch: large enough that the shared headers are parsed, and their inline templates
# generated, a few times less (16 test files compile in a sixth less time as one batch than as two),
# small enough that a 2-core machine still has two batches of most targets to run side by side.
set(KESTROVE_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch")
function(kestrove_unity target)
  if(KESTROVE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${KESTROVE_UNITY_BATCH_SIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ takes a batched .cpp file for a header and warns of every coroutine frame or lambda
      # that holds one of its file-local types; in a file of its own that is no fault.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(tl-expected REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
# Vulkan headers and glslc; the loader itself is opened at run time, never linked.
find_package(Vulkan REQUIRED COMPONENTS glslc)

# kestrove_module(<name> DIRS <src dirs...> DEPS <targets...>)
# A static library made of every .cpp file under the given folders of src/.
function(kestrove_module name)
  cmake_parse_arguments(M "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir ${M_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(KESTROVE_FUZZ)
    # Fuzz builds compile only what the fuzz targets link.
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC kestrove_options ${M_DEPS})
  kestrove_unity(${name})
endfunction()

# Every program a test runs: the test binaries, and what they start or read (added where those are
# declared). The sanitizer stage of scripts/check builds just this.
add_custom_target(kestrove_test_programs)

# Test programs link at a fixed address (-no-pie). A position-independent test binary of the
# sanitizer build carries some three million relative relocations (the metadata of its globals),
# which the loader applies at every start: 0.2 to 0.5 s for each of the thousand-odd test
# processes. The shipped programs stay position-independent.
function(kestrove_test_executable name)
  target_link_options(${name} PRIVATE -no-pie)
  # In the release folder a test program's own files compile at -O1, about a fifth faster than at
  # -O2. That level also holds for the library's inline and template code that those files call
  # (the linker keeps their copy, see kestrove_options); the libraries' own objects and the shipped
  # programs keep -O2.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

# kestrove_test(<name> DIRS <test dirs...> DEPS <targets...> [LABELS <labels...>] [ENV <VAR=value...>])
# One GoogleTest binary made of every .cpp file in the given folders of tests/; ENV is set for
# each of its tests. Give one label: gtest_discover_tests flattens a list of them into separate
# property words, so a second label would be read as a property name.
function(kestrove_test name)
  cmake_parse_arguments(T "" "" "DIRS;DEPS;LABELS;ENV" ${ARGN})
  set(sources)
  foreach(dir ${T_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_executable(${name} ${sources})
  kestrove_unity(${name})
  kestrove_test_executable(${name})
  add_dependencies(kestrove_test_programs ${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}" DISCOVERY_TIMEOUT 60)
endfunction()

# kestrove_embed_shaders(<target> <folder>)
# Compiles every .vert and .frag in the folder with glslc (Vulkan 1.0, warnings are errors),
# checks the result with spirv-val when it is installed, and adds each module to the target as a
# function kestrove::renderer::shaders::<name>_<stage>() returning its 32-bit words.
function(kestrove_embed_shaders target folder)
  find_program(SPIRV_VAL spirv-val)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders)
  file(MAKE_DIRECTORY ${out})
  # Shared pieces the programs #include (GL_GOOGLE_include_directive); every program depends on all.
  file(GLOB included CONFIGURE_DEPENDS ${folder}/*.glsl)
  foreach(stage vert frag)
    file(GLOB found CONFIGURE_DEPENDS ${folder}/*.${stage})
    foreach(src ${found})
      get_filename_component(base ${src} NAME_WE)
      set(name ${base}_${stage})
      set(validate)
      if(SPIRV_VAL)
        set(validate COMMAND ${SPIRV_VAL} --target-env vulkan1.0 ${out}/${name}.spv)
      endif()
      add_custom_command(OUTPUT ${out}/${name}.cpp
        COMMAND Vulkan::glslc --target-env=vulkan1.0 -Werror -o ${out}/${name}.spv ${src}
        ${validate}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${out}/${name}.spv -DOUTPUT=${out}/${name}.cpp -DNAME=${name}
                -P ${PROJECT_SOURCE_DIR}/cmake/embed_spirv.cmake
        DEPENDS ${src} ${included} ${PROJECT_SOURCE_DIR}/cmake/embed_spirv.cmake
        COMMENT "Compiling shader ${base}.${stage}"
        VERBATIM)
      target_sources(${target} PRIVATE ${out}/${name}.cpp)
      # Every module's words are the same file-local array: one translation unit each.
      set_source_files_properties(${out}/${name}.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endforeach()
endfunction()
