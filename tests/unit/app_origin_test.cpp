/*
 * Runs classify_origin over a table of origins. A page is local when scheme and host both match
 * exactly, the port is -1 and there is no user part; a change to one of these is enough to make it
 * remote.
 */
#include "main/app_origin.h"

#include <gtest/gtest.h>

namespace dorvex {
namespace {

TEST(AppOrigin, OnlyTheProgramsOwnSchemeAndHostAreLocal) {
  struct Case {
    const char* scheme;
    const char* host;
    int port;
    bool user;
    OriginKind kind;
  };
  // The host dorvex.localhost.evil.example begins with the right name, so a comparison by prefix
  // would wrongly take it as local.
  for (const Case& c : {
           Case{"dorvex", "dorvex.localhost", -1, false, OriginKind::Local},
           Case{"dorvex", "dorvex.localhost", 80, false, OriginKind::Remote},
           Case{"dorvex", "dorvex.localhost", -1, true, OriginKind::Remote},
           Case{"dorvex", "evil.localhost", -1, false, OriginKind::Remote},
           Case{"dorvex", "dorvex.localhost.evil.example", -1, false, OriginKind::Remote},
           Case{"http", "dorvex.localhost", -1, false, OriginKind::Remote},
           Case{"https", "dorvex.localhost", -1, false, OriginKind::Remote},
           Case{"chrome-error", "chromewebdata", -1, false, OriginKind::Remote},
           Case{"about", "", -1, false, OriginKind::Remote},
       }) {
    EXPECT_EQ(classify_origin(c.scheme, c.host, c.port, c.user), c.kind) << c.scheme << "://" << c.host;
  }
}

}  // namespace
}  // namespace dorvex
