# cmake -DINPUT=<module.spv> -DOUTPUT=<module.cpp> -DNAME=<function> -P embed_spirv.cmake
# Writes a C++ file with the SPIR-V module as an array of 32-bit words (the file's bytes read as
# little-endian words, as glslc writes them) and a function that returns it.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR remainder "${hex_length} % 8")
if(hex_length EQUAL 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "${INPUT} is not a whole number of 32-bit words")
endif()
string(REGEX MATCHALL "........" words "${hex}")
set(body "")
set(column 0)
foreach(w ${words})
  string(SUBSTRING "${w}" 0 2 b0)
  string(SUBSTRING "${w}" 2 2 b1)
  string(SUBSTRING "${w}" 4 2 b2)
  string(SUBSTRING "${w}" 6 2 b3)
  string(APPEND body "0x${b3}${b2}${b1}${b0}u,")
  math(EXPR column "${column} + 1")
  if(column EQUAL 8)
    string(APPEND body "\n    ")
    set(column 0)
  else()
    string(APPEND body " ")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "// Generated from ${INPUT} at build time.
#include <cstdint>
#include <span>

namespace kestrove::renderer::shaders {

namespace {
const std::uint32_t kWords[] = {
    ${body}};
}  // namespace

std::span<const std::uint32_t> ${NAME}() { return kWords; }

}  // namespace kestrove::renderer::shaders
")
