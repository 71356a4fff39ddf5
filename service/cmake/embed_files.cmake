# Writes a C++ source that holds files as byte arrays, so the service carries its demo media in
# the executable and needs nothing beside it at run time.
#
#   cmake -DOUTPUT=out.cpp -DNAMESPACE=ns "-DENTRIES=symbol=path|symbol=path" -P embed_files.cmake
#
# Each symbol becomes a function `std::string_view symbol()` in the namespace.

string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
set(body "// Generated at build time from the demo media files; do not edit.\n")
string(APPEND body "#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} symbol)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Sixteen bytes to a line keeps the source readable by tools.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  string(APPEND body "\nnamespace {\nconst unsigned char ${symbol}_bytes[] = {\n${bytes}\n};\n}  // namespace\n")
  string(APPEND body "std::string_view ${symbol}() {\n")
  string(APPEND body "  return {reinterpret_cast<const char*>(${symbol}_bytes), ${size}};\n}\n")
endforeach()
string(APPEND body "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
