#pragma once

#include <QIcon>

namespace dorvex::shell {

// The window's icon: the 16 x 16 image from its raw pixels, and the larger
// images of the icon set.
QIcon app_icon();

}  // namespace dorvex::shell
