#pragma once
// A self-signed P-256 certificate for localhost, 127.0.0.1 and 127.0.0.2, valid for a day, made for one test run.
#include <string>
#include <utility>

namespace test_support {

// (certificate PEM, private key PEM)
std::pair<std::string, std::string> make_test_certificate();

}  // namespace test_support
