#include "docker/share_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dorvex {
namespace {

TEST(DefaultMountPoint, IsTheHostFoldersLastComponentUnderTheHome) {
  struct Case { const char* host; const char* mount; };
  for (const Case& c : {Case{"/home/me/My Project", "/home/ubuntu/My Project"},
                        Case{"/home/me/My Project/", "/home/ubuntu/My Project"},
                        Case{"/home/me/proj//", "/home/ubuntu/proj"},
                        Case{"/home/me/proj/.", "/home/ubuntu/proj"},
                        Case{"/", "/home/ubuntu/shared"},
                        Case{"//", "/home/ubuntu/shared"},
                        Case{"/home/me/..", "/home/ubuntu/shared"},
                        Case{"", "/home/ubuntu/shared"},
                        // A backslash is no separator to POSIX.
                        Case{"C:\\Users\\me\\proj", "/home/ubuntu/C:\\Users\\me\\proj"},
                        Case{"/srv/b\xE1r", "/home/ubuntu/b\xEF\xBF\xBDr"}}) {
    EXPECT_EQ(default_mount_point(c.host, false), c.mount) << c.host;
  }
}

TEST(DefaultMountPoint, FollowsWindowsPathRulesOnWindows) {
  struct Case { const char* host; const char* mount; };
  for (const Case& c : {Case{"C:\\Users\\me\\proj", "/home/ubuntu/proj"},
                        Case{"D:\\D\xE1\xBB\xB1 \xC3\xA1n\\web\\", "/home/ubuntu/web"},
                        Case{"D:/work/site", "/home/ubuntu/site"},
                        Case{"D:\\D\xE1\xBB\xB1 \xC3\xA1n", "/home/ubuntu/D\xE1\xBB\xB1 \xC3\xA1n"},
                        Case{"C:\\Users\\me\\.\\", "/home/ubuntu/me"},
                        Case{"C:\\", "/home/ubuntu/shared"},
                        Case{"C:", "/home/ubuntu/shared"},
                        Case{"C:\\Users\\..", "/home/ubuntu/shared"},
                        Case{"\\\\server\\share", "/home/ubuntu/shared"},
                        Case{"\\\\server\\share\\", "/home/ubuntu/shared"},
                        Case{"\\\\server\\share\\team", "/home/ubuntu/team"}}) {
    EXPECT_EQ(default_mount_point(c.host, true), c.mount) << c.host;
  }
}

// An absolute host path on this platform: Windows paths begin with a drive.
#ifdef _WIN32
const std::string kRoot = "C:";
#else
const std::string kRoot;
#endif

TEST(SharePaths, AreRefusedUnlessTheyArePlainAbsolutePaths) {
  const auto quoted = [](const std::string& p) { return nlohmann::json(p).dump(); };
  const auto relative = [&](const std::string& p) {
    return "Đường dẫn thư mục trên máy phải là đường dẫn tuyệt đối: " + quoted(p);
  };
  const auto option_like = [&](const std::string& p) {
    return "Đường dẫn thư mục chia sẻ không hợp lệ: " + quoted(p) +
           " (không được chứa \":\" ngoài ký tự ổ đĩa, \",\" hay ký tự điều khiển).";
  };
  const auto not_absolute = [&](const std::string& p) {
    return "Đường dẫn trong sandbox phải là đường dẫn tuyệt đối (bắt đầu bằng \"/\"): " + quoted(p);
  };
  const auto parent = [&](const std::string& p) {
    return "Đường dẫn trong sandbox không được chứa \"..\": " + quoted(p);
  };
  const auto reserved = [&](const std::string& p) {
    return "Không thể chia sẻ thư mục vào " + quoted(p) + " trong sandbox.";
  };
  const std::string data = kRoot + "/data";
  struct Case { SharedFolder folder; std::string error; };
  for (const Case& c : {
           Case{{kRoot + "/home/me/site", "/srv/site"}, ""},
           Case{{kRoot + "/home/me/my site", "/home/ubuntu/my site"}, ""},
           Case{{data, "/home/ubuntu/.config"}, ""},
           Case{{data, "/srv/..x"}, ""},
           Case{{"site", "/srv/site"}, relative("site")},
           Case{{"./site", "/srv/site"}, relative("./site")},
           Case{{"", "/srv/site"}, relative("")},
#ifndef _WIN32
           Case{{"C:\\site", "/srv/site"}, relative("C:\\site")},
#endif
           Case{{kRoot + "/data:U", "/srv/site"}, option_like(kRoot + "/data:U")},
           Case{{kRoot + "/data,ro", "/srv/site"}, option_like(kRoot + "/data,ro")},
           Case{{kRoot + "/da\nta", "/srv/site"}, option_like(kRoot + "/da\nta")},
           Case{{data, "/srv:ro"}, option_like("/srv:ro")},
           Case{{data, "/srv,z"}, option_like("/srv,z")},
           Case{{data, "/s\trv"}, option_like("/s\trv")},
           Case{{data, "srv"}, not_absolute("srv")},
           Case{{data, ""}, not_absolute("")},
           Case{{data, "/srv/../etc"}, parent("/srv/../etc")},
           Case{{data, "/srv/.."}, parent("/srv/..")},
           Case{{data, "/"}, reserved("/")},
           Case{{data, "//."}, reserved("//.")},
           Case{{data, "/home/ubuntu"}, reserved("/home/ubuntu")},
           Case{{data, "/home//ubuntu/"}, reserved("/home//ubuntu/")},
           Case{{data, "/etc/ssh/host_keys"}, reserved("/etc/ssh/host_keys")},
           // The login keys: a share there hides them (the default mount
           // point of a host folder named ".ssh").
           Case{{data, "/home/ubuntu/.ssh"}, reserved("/home/ubuntu/.ssh")},
           Case{{data, "/home/ubuntu/.ssh/"}, reserved("/home/ubuntu/.ssh/")},
           Case{{data, "/home/ubuntu/.ssh/authorized_keys"}, reserved("/home/ubuntu/.ssh/authorized_keys")},
           Case{{data, "/home/ubuntu/.sshx"}, ""},
       }) {
    const Status s = check_share_paths(c.folder);
    EXPECT_EQ(s ? "" : s.error(), c.error) << c.folder.host_path << " " << c.folder.vm_path;
  }
}

TEST(HostPathsOverlap, WhenOneIsInsideEqualToOrAroundTheOther) {
  struct Case { const char* a; const char* b; bool windows; bool overlap; };
  for (const Case& c : {Case{"/w", "/w/data", false, true}, Case{"/w/data", "/w", false, true},
                        Case{"/w", "/w/", false, true}, Case{"/w//./data", "/w/data", false, true},
                        Case{"/", "/anything", false, true},
                        Case{"/w", "/wx", false, false}, Case{"/w/a", "/w/b", false, false},
                        Case{"/W", "/w", false, false}, Case{"/w\\data", "/w", false, false},
                        Case{"C:\\W", "c:/w/data", true, true}, Case{"C:\\w\\a", "C:\\w\\b", true, false},
                        Case{"D:\\w", "C:\\w", true, false}}) {
    EXPECT_EQ(host_paths_overlap(c.a, c.b, c.windows), c.overlap) << c.a << " " << c.b;
  }
}

TEST(ShareApart, NamesTheShareInTheWay) {
  const std::vector<PlacedShare> placed = {{"box", {"/w", "/home/ubuntu/w"}}};
  EXPECT_TRUE(check_share_apart("/v", placed, false));
  EXPECT_EQ(check_share_apart("/w/data", placed, false).error(),
            "Không thể chia sẻ \"/w/data\": thư mục này trùng, nằm trong hoặc chứa thư mục \"/w\" đã được chia sẻ vào "
            "sandbox \"box\" (tại \"/home/ubuntu/w\"). Hãy bỏ chia sẻ đó trước hoặc chọn thư mục khác.");
}

}  // namespace
}  // namespace dorvex
