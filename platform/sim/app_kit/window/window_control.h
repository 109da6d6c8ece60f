// Control of the simulated windows, for tests only: the part of the window server that the host's
// window system plays on a Mac (making views and windows, closing them) and a way to read a
// window's settings without going through the code under test.
//
// The system's own code never includes this header; it sees windows only through app_kit.h.
#pragma once

#include "window_kind.h"

#include <optional>

namespace appkit::simulated {

// Makes a view, in a new window of `windowKind` or, with no kind, in no window, and returns its
// address: the handle the host's window system hands out for it. The view lives until
// destroyView; its window lives while the view or some Window reference holds it.
const void* makeView(std::optional<WindowKind> windowKind);

// Destroys the view at `address`. Its address names nothing afterwards (until a later view
// happens to be allocated there). False when the address names no live view.
bool destroyView(const void* address);

// Moves the view at `address` into a new window of `windowKind` or, with no kind, out of any
// window. False when the address names no live view.
bool moveView(const void* address, std::optional<WindowKind> windowKind);

// The settings of the window that holds the view at `address`; none when the address names no
// live view or the view is in no window.
std::optional<WindowState> windowStateOfView(const void* address);

}  // namespace appkit::simulated
