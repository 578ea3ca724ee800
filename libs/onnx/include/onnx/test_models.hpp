#pragma once
// Reads a generated test graph (tests/make_test_models.py) into memory.
#include <cstddef>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace onnx::testing {

inline std::vector<std::byte> test_model(const std::string& name) {
  std::ifstream in(std::string(BREVANTO_TEST_MODELS_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test model " + name);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

}  // namespace onnx::testing
