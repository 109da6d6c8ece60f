// The list of actions that `ctl do` refusals, `tovrin-sim --help` and the reference print is the
// list the daemon serves: an action registered without a line there, or a line without its
// action, fails here. An action added to a service goes into control/action_list.cpp too.
#include "control/action_list.h"
#include "daemon_rig.h"
#include "wire/control_protocol.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sim_test {
namespace {

TEST(ActionList, NamesExactlyTheActionsTheServicesRegister) {
    DaemonRig rig;
    const std::string prefix = wire::control::actionPrefix;
    std::set<std::string> registered;
    for (const auto& op : rig.daemon().operations()) {
        if (op.starts_with(prefix)) {
            registered.insert(op.substr(prefix.size()));
        }
    }
    std::set<std::string> listed;
    for (const auto& action : sim::actionList()) {
        EXPECT_TRUE(listed.emplace(action.name).second) << action.name << " is listed twice";
        EXPECT_FALSE(action.arguments.empty()) << action.name;
        EXPECT_FALSE(action.meaning.empty()) << action.name;
    }
    EXPECT_EQ(registered, listed);
}

}  // namespace
}  // namespace sim_test
