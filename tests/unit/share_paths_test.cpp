#include "docker/share_paths.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(default_mount_point(c.host), c.mount) << c.host;
  }
}

// An absolute host path on this platform: Windows paths begin with a drive.
#ifdef _WIN32
const std::string kRoot = "C:";
#else
const std::string kRoot;
#endif

TEST(SharePaths, AreRefusedWhenTheEngineWouldReadThemAsMoreThanAPath) {
  const std::string host_form =
      "Đường dẫn thư mục trên máy không được chứa dấu hai chấm (:), dấu phẩy (,) hay ký tự điều khiển: ";
  const std::string vm_form = "Điểm gắn trong sandbox phải là đường dẫn tuyệt đối, không chứa dấu hai chấm (:), "
                              "dấu phẩy (,), ký tự điều khiển hay \"..\": ";
  struct Case { SharedFolder folder; std::string error; };
  for (const Case& c : {
           Case{{kRoot + "/home/me/site", "/srv/site"}, ""},
           Case{{kRoot + "/home/me/my site", "/home/ubuntu/my site"}, ""},
           Case{{kRoot + "/home/me/site", "/home/ubuntu/.config"}, ""},
           Case{{"site", "/srv/site"}, "Đường dẫn thư mục trên máy phải là đường dẫn tuyệt đối: site"},
           Case{{"./site", "/srv/site"}, "Đường dẫn thư mục trên máy phải là đường dẫn tuyệt đối: ./site"},
#ifndef _WIN32
           Case{{"C:\\site", "/srv/site"}, "Đường dẫn thư mục trên máy phải là đường dẫn tuyệt đối: C:\\site"},
#endif
           Case{{kRoot + "/data:U", "/srv/site"}, host_form + kRoot + "/data:U"},
           Case{{kRoot + "/data,ro", "/srv/site"}, host_form + kRoot + "/data,ro"},
           Case{{kRoot + "/da\nta", "/srv/site"}, host_form + kRoot + "/da\nta"},
           Case{{kRoot + "/data\x7f", "/srv/site"}, host_form + kRoot + "/data\x7f"},
           Case{{kRoot + "/data", "srv"}, vm_form + "srv"},
           Case{{kRoot + "/data", ""}, vm_form},
           Case{{kRoot + "/data", "/srv:ro"}, vm_form + "/srv:ro"},
           Case{{kRoot + "/data", "/srv,z"}, vm_form + "/srv,z"},
           Case{{kRoot + "/data", "/srv/../etc"}, vm_form + "/srv/../etc"},
           Case{{kRoot + "/data", "/srv/.."}, vm_form + "/srv/.."},
           Case{{kRoot + "/data", "/s\trv"}, vm_form + "/s\trv"},
           Case{{kRoot + "/data", "/srv/..x"}, ""},
           Case{{kRoot + "/data", "/"}, "Không thể gắn thư mục chia sẻ vào / trong sandbox."},
           Case{{kRoot + "/data", "//."}, "Không thể gắn thư mục chia sẻ vào //. trong sandbox."},
           Case{{kRoot + "/data", "/home/ubuntu"}, "Không thể gắn thư mục chia sẻ vào /home/ubuntu trong sandbox."},
           Case{{kRoot + "/data", "/home//ubuntu/"}, "Không thể gắn thư mục chia sẻ vào /home//ubuntu/ trong sandbox."},
           Case{{kRoot + "/data", "/etc/ssh/host_keys"},
                "Không thể gắn thư mục chia sẻ vào /etc/ssh/host_keys trong sandbox."},
       }) {
    const Status s = check_share_paths(c.folder);
    EXPECT_EQ(s ? "" : s.error(), c.error) << c.folder.host_path << " " << c.folder.vm_path;
  }
}

}  // namespace
}  // namespace dorvex
