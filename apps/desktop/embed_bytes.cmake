# Script mode: writes the bytes of INPUT to OUTPUT as a comma-separated list of numbers, for an
# array initialiser in C++. "@CLOUD_MCP_URL@" in the text becomes CLOUD_MCP_URL.
#   cmake -DINPUT=<file> -DOUTPUT=<file.inc> -DCLOUD_MCP_URL=<url> -P embed_bytes.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" content)
string(REPLACE "@CLOUD_MCP_URL@" "${CLOUD_MCP_URL}" content "${content}")
string(HEX "${content}" hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "${bytes}\n")
