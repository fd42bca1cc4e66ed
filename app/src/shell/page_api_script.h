#pragma once

#include <QString>

#include "common/result.h"

namespace dorvex::shell {

// The page API script with Qt's web-channel client inside it.
Result<QString> page_api_script();

}  // namespace dorvex::shell
