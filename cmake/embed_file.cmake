# Writes a C++ source that holds one file as a byte array behind a
# std::string_view, so page files stay real .html/.js/.css files in the
# source tree. Run as:
#   cmake -DINPUT=<file> -DOUTPUT=<cpp> -DNAME=<id> -DHEADER=<header> -DNAMESPACE=<ns> -P embed_file.cmake
# The header declares `extern const std::string_view <id>;` in namespace <ns>.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "embed_file: ${INPUT} is empty")
endif()
# One line of 32 bytes each keeps the generated file readable in an editor.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']*',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; edit that file instead.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
constexpr char data[] = {
${bytes}
};
}  // namespace
const std::string_view ${NAME}{data, sizeof(data)};
}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
