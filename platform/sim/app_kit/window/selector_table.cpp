#include "selector_table.h"

#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

namespace appkit {
namespace {

// Hashes names given as views, so that a lookup of a name already registered builds no string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
        return std::hash<std::string_view>{}(name);
    }
};

// Each registered name is stored once; the address of its stored string is the selector's
// identity, which stays put because nodes of an unordered set never move.
struct SelectorTable {
    std::mutex mutex;
    std::unordered_set<std::string, NameHash, std::equal_to<>> names;
};

SelectorTable& selectorTable() {
    // Never destroyed: other threads may still make selectors while the process exits.
    static auto* table = new SelectorTable;
    return *table;
}

}  // namespace

// May run on any thread, like NSSelectorFromString.
Selector selectorFromString(std::string_view name) {
    SelectorTable& table = selectorTable();
    const std::lock_guard lock(table.mutex);
    auto found = table.names.find(name);
    if (found == table.names.end()) {
        found = table.names.emplace(name).first;
    }
    return Selector{&*found};
}

namespace simulated {

std::string_view selectorName(Selector selector) {
    if (selector.identity() == nullptr) {
        return {};
    }
    return *static_cast<const std::string*>(selector.identity());
}

}  // namespace simulated
}  // namespace appkit
