// The kinds of simulated window and the settings a window holds: shared by the window object
// and the test-control interface, so that the object does not depend on the control header.
#pragma once

namespace appkit::simulated {

// The kinds of window the simulation makes.
enum class WindowKind {
    // An NSWindow of a macOS release that has the private no-activation method.
    normal,
    // An NSWindow of a release whose windows do not answer to "_setPreventsActivation:".
    withoutPreventsActivation,
    // A window whose class keeps canHide at YES whatever it is told.
    refusesToStopHiding,
};

// A window's settings as the window itself holds them. New windows hide with the application
// and activate it when clicked, as AppKit's do.
struct WindowState {
    bool canHide = true;
    bool preventsActivation = false;
};

}  // namespace appkit::simulated
