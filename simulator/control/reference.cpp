/*
 * Builds the Markdown reference from two lists, the world keys and the scripted actions, so a new
 * entry in either appears without a change here. Fixed text introduces each table, then each entry
 * becomes one row whose cells pass through cell or code.
 */
#include "control/reference.h"

#include "control/action_list.h"
#include "world/world_keys.h"

#include <string_view>

namespace sim {
namespace {

// A table cell: a bar would end the cell early.
std::string cell(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // The call and music choice of switch-bluetooth-profile contains a bar; unescaped, it
        // would split that row into an extra column.
        if (c == '|') {
            out += "\\|";
        } else {
            out += c;
        }
    }
    return out;
}

std::string code(std::string_view text) {
    // An empty text, such as a missing default, gives an empty cell rather than a stray pair of
    // backticks.
    return text.empty() ? std::string() : "`" + cell(text) + "`";
}

}  // namespace

std::string referenceMarkdown() {
    std::string text =
        "# The simulated Mac: reference\n"
        "\n"
        "Made by `tovrin-sim reference` from the lists the daemon checks against; a test keeps "
        "this file equal to its output.\n"
        "\n"
        "## World keys\n"
        "\n"
        "The world is a JSON object (`tovrin-sim serve --world FILE`, `ctl load FILE`, `ctl "
        "merge JSON`). A key that is not listed here is refused, with the nearest known name. "
        "`a[].b` is the member `b` of each entry of the list `a`; a top-level key left out takes "
        "its default, and the default of a member below is said in its meaning, in "
        "parentheses.\n"
        "\n"
        "| Key | Takes | Default | Range | Meaning |\n"
        "|---|---|---|---|---|\n";
    // Each row must supply the header's five cells in the same order, on one line; a line break
    // inside a text would end the table.
    for (const auto& key : worldKeys()) {
        text += "| " + code(key.path) + " | " + cell(key.type) + " | " + code(key.defaultValue) +
                " | " + cell(key.range) + " | " + cell(key.meaning) + " |\n";
    }
    text +=
        "\n"
        "## Actions\n"
        "\n"
        "`tovrin-sim ctl do ACTION [JSON]`: what a user or the system does while the tools run. "
        "A member marked `?` may be left out.\n"
        "\n"
        "| Action | Takes | What it does |\n"
        "|---|---|---|\n";
    for (const auto& action : actionList()) {
        text += "| " + code(action.name) + " | " + code(action.arguments) + " | " +
                cell(action.meaning) + " |\n";
    }
    return text;
}

}  // namespace sim
