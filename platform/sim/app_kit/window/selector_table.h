// The object runtime's table of selector names, shared by everything loaded into the process.
#pragma once

#include <string_view>

#include "platform/app_kit.h"

namespace appkit::simulated {

// The name a selector was made from; empty for the default selector.
std::string_view selectorName(Selector selector);

}  // namespace appkit::simulated
