/*
 * Tests the path rules for shared folders as tables of inputs and results: the default mount
 * point, the form of a host and sandbox path pair, the overlap of two host paths, and the check of
 * a chosen folder against the shares already placed. Three of the four take a flag for Windows
 * rules, so both path styles run on either platform; check_share_paths has no flag, and its table
 * follows the build platform instead. Error texts are compared whole or searched for fixed
 * phrases, so rewording a message means changing it here too.
 */
#include "docker/share_paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/describe.h"

namespace dorvex {
namespace {

TEST(DefaultMountPoint, IsTheHostFoldersLastComponentUnderTheHome) {
  struct Case { const char* host; const char* mount; };
  // Trailing slashes and a final "." are dropped before the last component is taken:
  // "/home/me/proj/." gives "proj". A root, or a path ending in "..", leaves no name to use and
  // falls back to "shared". The last case has a byte that is not valid UTF-8, which becomes the
  // replacement character.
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
  // Both slashes separate here, and a drive or a network share is a prefix rather than a folder
  // name. So "\\server\share" has no component left and gives "shared", while
  // "\\server\share\team" gives "team".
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
  // Messages show paths as JSON strings, so the newline in "/da\nta" is expected as a visible
  // escape and the backslash of "C:\site" is expected doubled.
  const auto quoted = [](const std::string& p) { return nlohmann::json(p).dump(); };
  const auto relative = [&](const std::string& p) {
    return "Đường dẫn thư mục trên máy phải là đường dẫn tuyệt đối: " + quoted(p);
  };
  // The engine's -v value is split at ":" and its options at ",", so a path with either would be
  // read as syntax: "/srv:ro" would ask for a read-only mount.
  const auto option_like = [&](const std::string& p) {
    return "Đường dẫn thư mục chia sẻ không hợp lệ: " + quoted(p) +
           " (không được chứa \":\" ngoài ký tự ổ đĩa, \",\" hay ký tự điều khiển).";
  };
  const auto not_absolute = [&](const std::string& p) {
    return "Đường dẫn trong sandbox phải là đường dẫn tuyệt đối (bắt đầu bằng \"/\"): " + quoted(p);
  };
  // Only a whole ".." component is refused, even where the path would end up somewhere harmless;
  // "/srv/..x" is an ordinary name and passes.
  const auto parent = [&](const std::string& p) {
    return "Đường dẫn trong sandbox không được chứa \"..\": " + quoted(p);
  };
  // The message quotes the path as given, but the comparison ignores extra slashes and ".": "//."
  // counts as "/" and "/home//ubuntu/" as the home. The home itself is refused while folders in it
  // may be mount points, except ".ssh" and what lies below it. The match is by component, so
  // ".sshx" passes.
  const auto reserved = [&](const std::string& p) {
    return "Không thể chia sẻ thư mục vào " + quoted(p) + " trong sandbox.";
  };
  // The prefix keeps this path absolute on either platform ("C:/data" on Windows), so the cases
  // that vary the sandbox path test that path alone.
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
  // Paths are compared by component after "." and ".." are worked out, so "/w" does not contain
  // "/wx", and "/w/x/.." is "/w", which contains "/w/y". At a root ".." stays put. A network share
  // counts as such a root: "\\s\share\..\other" remains under "\\s\share" and is apart from
  // "\\s\other". Letter case and the kind of slash are ignored under Windows rules only.
  for (const Case& c : {Case{"/w", "/w/data", false, true}, Case{"/w/data", "/w", false, true},
                        Case{"/w", "/w/", false, true}, Case{"/w//./data", "/w/data", false, true},
                        Case{"/", "/anything", false, true},
                        Case{"/w", "/wx", false, false}, Case{"/w/a", "/w/b", false, false},
                        Case{"/W", "/w", false, false}, Case{"/w\\data", "/w", false, false},
                        // ".." takes the component before it, never a Windows prefix.
                        Case{"/w/x/..", "/w/y", false, true}, Case{"/a/../b", "/a", false, false},
                        Case{"/..", "/w", false, true}, Case{"C:\\..", "c:\\w", true, true},
                        Case{"C:\\w\\..\\v", "C:\\w", true, false},
                        Case{"\\\\s\\share\\..\\other", "\\\\s\\other", true, false},
                        Case{"C:\\W", "c:/w/data", true, true}, Case{"C:\\w\\a", "C:\\w\\b", true, false},
                        Case{"D:\\w", "C:\\w", true, false}}) {
    EXPECT_EQ(host_paths_overlap(c.a, c.b, c.windows), c.overlap) << c.a << " " << c.b;
  }
}

TEST(ShareApart, NamesTheShareInTheWay) {
  const std::vector<PlacedShare> placed = {{"box", {"/w", "/home/ubuntu/w"}}};
  // The fields are the path the user chose, the folder it resolves to, and the links passed on the
  // way.
  EXPECT_TRUE(check_share_apart({"/v", "/v", {}}, placed, false));
  EXPECT_EQ(check_share_apart({"/w/data", "/w/data", {}}, placed, false).error(),
            "Không thể chia sẻ \"/w/data\": thư mục này trùng, nằm trong hoặc chứa thư mục \"/w\" đã được chia sẻ vào "
            "sandbox \"box\" (tại \"/home/ubuntu/w\"). Hãy bỏ chia sẻ đó trước hoặc chọn thư mục khác.");
  // A path that leads elsewhere says where; a link in a share names it.
  EXPECT_EQ(check_share_apart({"/home/me/w", "/w", {"/home/me/w"}}, placed, false).error(),
            "Không thể chia sẻ \"/home/me/w\" (dẫn tới \"/w\"): thư mục này trùng, nằm trong hoặc chứa thư mục \"/w\" "
            "đã được chia sẻ vào sandbox \"box\" (tại \"/home/ubuntu/w\"). Hãy bỏ chia sẻ đó trước hoặc chọn thư mục "
            "khác.");
  // The target "/srv" is apart from "/w"; what refuses this folder is that the link itself lies
  // inside the share, hence the different wording.
  EXPECT_EQ(check_share_apart({"/w/vendor", "/srv", {"/w/vendor"}}, placed, false).error(),
            "Không thể chia sẻ \"/w/vendor\" (dẫn tới \"/srv\"): đường dẫn này đi qua liên kết \"/w/vendor\" nằm trong "
            "thư mục \"/w\" đã được chia sẻ vào sandbox \"box\" (tại \"/home/ubuntu/w\"); liên kết đó có thể do sandbox "
            "đặt vào. Hãy chọn thư mục khác.");
}

// A sandbox writes what it likes in its shares: a link there, or a path the
// user chose that lies in a share, would let it choose the host folder
// that another share mounts. Sandbox "a" shares /p/project; this sandbox's
// share of /q/outer is the one being replaced (same mount point).
TEST(ShareApart, RefusesEveryPathASandboxCouldSteer) {
  struct Case {
    const char* why;
    ChosenFolder folder;
    std::string refusal;  // "": accepted; else the share named, after "link " when through a link
  };
  const auto check = [](bool windows, const std::vector<PlacedShare>& placed, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // The chosen path and the resolved one both count: "/p" is refused for what it contains
      // although it leads to "/mnt/p", and "/home/me/proj" is refused because it leads to
      // "/p/project". A link outside the shares is no reason by itself.
      const Status s = check_share_apart(c.folder, placed, windows);
      std::string got;
      if (!s) {
        // Reduces the message to the share it names. Host path and sandbox name are matched
        // together with the words between them, so the chosen path, quoted in the same message, is
        // not mistaken for a share.
        for (const PlacedShare& p : placed) {
          const std::string named =
              "thư mục " + dorvex::json::quoted(p.folder.host_path) + " đã được chia sẻ vào sandbox \"" + p.sandbox + "\"";
          if (s.error().find(named) == std::string::npos) continue;
          got = (s.error().find("đi qua liên kết") != std::string::npos ? "link " : "") + p.folder.host_path;
        }
        // A refusal that names no placed share is kept whole, so it cannot pass for an acceptance
        // and the failure prints it.
        if (got.empty()) got = s.error();
      }
      EXPECT_EQ(got, c.refusal) << c.why << ": " << c.folder.chosen;
    }
  };
  // The trailing true marks the share being replaced. It is no obstacle to a choice that resolves
  // to exactly its folder, such as "/q/outer/x/..", but a folder inside it or around it is still
  // refused. So is a link lying in it, even one that leads back to "/q/outer", because the sandbox
  // can write there.
  check(false, {{"a", {"/p/project", "/home/ubuntu/project"}}, {"self", {"/q/outer", "/home/ubuntu/outer"}, true}},
        {
            {"a link planted in a share", {"/p/project/vendor", "/some/host/folder", {"/p/project/vendor"}}, "link /p/project"},
            {"below such a link", {"/p/project/vendor/lib", "/srv/lib", {"/p/project/vendor"}}, "link /p/project"},
            {"a link that is the share's folder", {"/p/project", "/srv/x", {"/p/project"}}, "link /p/project"},
            {"a user's link to a share", {"/home/me/proj", "/p/project", {"/home/me/proj"}}, "/p/project"},
            {"a user's link into a share", {"/home/me/proj/sub", "/p/project/sub", {"/home/me/proj"}}, "/p/project"},
            {"a user's link around a share", {"/home/me/all", "/p", {"/home/me/all"}}, "/p/project"},
            {"a user's link elsewhere", {"/home/me/data", "/srv/data", {"/home/me/data"}}, ""},
            {"a chosen path around a share, resolved elsewhere", {"/p", "/mnt/p", {"/p"}}, "/p/project"},
            {"\"..\" into a share", {"/p/other/../project/x", "/p/project/x", {}}, "/p/project"},
            {"\"..\" out of a share, real folders", {"/p/project/../elsewhere", "/p/elsewhere", {}}, ""},
            {"\"..\" after a link in a share", {"/p/project/up/../x", "/srv/deep/x", {"/p/project/up"}},
             "link /p/project"},
            {"\"..\" after a user's link to a share", {"/home/me/proj/..", "/p", {"/home/me/proj"}}, "/p/project"},
            {"a trailing slash", {"/p/project/", "/p/project", {}}, "/p/project"},
            {"doubled slashes apart", {"/srv/new//", "/srv/new", {}}, ""},
            {"a backslash is a character", {"/p/project\\x", "/p/project\\x", {}}, ""},
            {"the replaced share again", {"/q/outer", "/q/outer", {}}, ""},
            {"the replaced share with a slash", {"/q/outer/", "/q/outer", {}}, ""},
            {"the replaced share through a user's link", {"/home/me/outer", "/q/outer", {"/home/me/outer"}}, ""},
            {"the replaced share through its own \"..\"", {"/q/outer/x/..", "/q/outer", {}}, ""},
            {"inside the replaced share", {"/q/outer/inner", "/q/outer/inner", {}}, "/q/outer"},
            {"around the replaced share", {"/q", "/q", {}}, "/q/outer"},
            {"a link in the replaced share back to it", {"/q/outer/self", "/q/outer", {"/q/outer/self"}}, "link /q/outer"},
        });
  // The same rules with Windows comparison: "c:/P/Project/vendor" lies in "C:\p\project", and the
  // refusal names the share as it was placed, not as the user typed it. Extra ".." components stop
  // at the drive, and the same folders on another drive are apart.
  check(true, {{"a", {"C:\\p\\project", "/home/ubuntu/project"}}, {"self", {"C:\\q\\outer", "/home/ubuntu/outer"}, true}},
        {
            {"a link planted in a share", {"c:/P/Project/vendor", "D:\\elsewhere", {"C:\\p\\project\\vendor"}},
             "link C:\\p\\project"},
            {"\"..\" into a share", {"C:\\p\\other\\..\\project\\x", "C:\\p\\project\\x", {}}, "C:\\p\\project"},
            {"\"..\" above the drive", {"C:\\..\\..\\p\\project", "C:\\p\\project", {}}, "C:\\p\\project"},
            {"a trailing backslash", {"C:\\p\\project\\", "C:\\p\\project", {}}, "C:\\p\\project"},
            {"another drive", {"D:\\p\\project", "D:\\p\\project", {}}, ""},
            {"the replaced share in other letters", {"c:\\Q\\OUTER", "C:\\q\\outer", {}}, ""},
            {"inside the replaced share", {"C:\\q\\outer\\inner", "C:\\q\\outer\\inner", {}}, "C:\\q\\outer"},
        });
}

}  // namespace
}  // namespace dorvex
