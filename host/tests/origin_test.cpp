/*
 * Checks that uri_has_origin accepts a URI only when the origin is followed by nothing, '/', '?'
 * or '#'. A longer host, user info, a port, another scheme, a shorter prefix or the origin inside
 * a query all fail.
 */
#include <gtest/gtest.h>

#include "origin.h"

namespace lumvane {
namespace {

TEST(UriHasOrigin, AcceptsOnlyTheOriginItself) {
  const char* origin = "lumvane://localhost";
  for (const char* uri : {"lumvane://localhost", "lumvane://localhost/", "lumvane://localhost/index.html",
                          "lumvane://localhost?x", "lumvane://localhost#y"}) {
    EXPECT_TRUE(uri_has_origin(uri, origin)) << uri;
  }
  for (const char* uri : {"lumvane://localhost.evil/", "lumvane://localhost@evil/", "lumvane://localhost:80/",
                          "http://localhost/", "lumvane://localhos", "", "about:blank",
                          "http://127.0.0.1/?lumvane://localhost/"}) {
    EXPECT_FALSE(uri_has_origin(uri, origin)) << uri;
  }
}

}  // namespace
}  // namespace lumvane
