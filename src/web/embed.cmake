# Turns the web front's files into one C++ source of byte arrays.
# cmake -DOUT=<file.cpp> -DBASE=<dir> -DFILES=<a|b|c> -P embed.cmake
string(REPLACE "|" ";" files "${FILES}")
set(arrays "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  file(READ "${BASE}/${f}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR len "${hexlen} / 2")
  # 16 bytes to a line.
  string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file${i}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${f}\", file${i}, ${len}},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(content "// Generated from src/web by embed.cmake; do not edit.
#include \"web/assets.h\"

#include <cstddef>

namespace sonarik::web {
namespace {

${arrays}
struct Entry {
    std::string_view name;
    const unsigned char* data;
    std::size_t size;
};
const Entry kFiles[] = {
${table}};

}  // namespace

std::string_view EmbeddedFile(std::string_view name) {
    for (const Entry& e : kFiles)
        if (e.name == name) return {reinterpret_cast<const char*>(e.data), e.size};
    return {};
}

}  // namespace sonarik::web
")
# Rewrite only on change, so that an unchanged set does not rebuild.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${content}")
