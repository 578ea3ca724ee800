#include "bedrock-plugin/aws.hpp"

#include <gtest/gtest.h>

namespace bedrock_plugin {
namespace {

using namespace std::chrono;

// AWS's published example of signing a request (IAM ListUsers, 2015-08-30).
TEST(SigV4, PublishedIamExample) {
  SigningInput in{.method = "GET",
                  .host = "iam.amazonaws.com",
                  .path = "/",
                  .query = {{"Action", "ListUsers"}, {"Version", "2010-05-08"}},
                  .headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
                  .payload = "",
                  .region = "us-east-1",
                  .service = "iam",
                  .time = sys_days{year{2015} / 8 / 30} + hours{12} + minutes{36}};
  auto s = sign_v4(in, "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  EXPECT_EQ(s.amz_date, "20150830T123600Z");
  EXPECT_EQ(s.canonical_request,
            "GET\n/\nAction=ListUsers&Version=2010-05-08\ncontent-type:application/x-www-form-urlencoded; "
            "charset=utf-8\nhost:iam.amazonaws.com\nx-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(s.string_to_sign,
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/iam/aws4_request\n"
            "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");
  EXPECT_EQ(s.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(SigV4, QueryEncoding) {
  EXPECT_EQ(aws_uri_encode("a b/c~d_e.f-g+h=&"), "a%20b%2Fc~d_e.f-g%2Bh%3D%26");
}

}  // namespace
}  // namespace bedrock_plugin
