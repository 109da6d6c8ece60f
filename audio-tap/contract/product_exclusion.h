// Which applications are the product's own: the parent application (the host that started the
// tool) and its helpers, whose bundle identifiers extend the parent's by a dot-separated suffix.
// Both capture back-ends leave them out of what they record.
#pragma once

#include <string_view>

namespace tovrin::audiotap {

// True when `identifier` is `parentBundle`, or begins with it followed by "."; never for an
// empty parent identifier. "com.example.app.helper" extends "com.example.app";
// "com.example.apple" does not.
constexpr bool isParentOrHelperBundle(std::string_view identifier, std::string_view parentBundle) {
    if (parentBundle.empty() || !identifier.starts_with(parentBundle)) {
        return false;
    }
    return identifier.size() == parentBundle.size() || identifier[parentBundle.size()] == '.';
}

}  // namespace tovrin::audiotap
