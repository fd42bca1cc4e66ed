// The privileged step of the Debian package's self-update, run as root
// through pkexec by its fixed path:
//   dorvex-update-install /path/to/package.deb
// The package's signature lies beside it (".minisig"). The key is the one
// built into this program; nothing else comes from the caller. A refusal
// is one text on stderr and exit status 1.
#include <iostream>

#include "installer/root_install.h"
#include "installer/updater.h"
#include "main/app_context.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: dorvex-update-install PACKAGE.deb\n";
    return 2;
  }
  auto ctx = dorvex::build_app_context(dorvex::embedded_config());
  if (!ctx) {
    std::cerr << ctx.error() << "\n";
    return 1;
  }
  auto updater = dorvex::make_updater(ctx->plugins.value("updater", nlohmann::json::object()), ctx->version_text,
                                      ctx->product_name);
  if (!updater) {
    std::cerr << updater.error() << "\n";
    return 1;
  }
  const dorvex::Status s =
      dorvex::install_package_as_root(argv[1], updater->settings.pubkey, updater->current_version);
  if (!s) {
    std::cerr << s.error() << "\n";
    return 1;
  }
  return 0;
}
