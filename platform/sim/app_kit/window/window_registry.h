// The table of live simulated views, by address.
//
// A view handle is an address that the host hands back to us; nothing guarantees it still names a
// view. Looking every address up here first means a stale or made-up address is never
// dereferenced: it simply names no view, and View::window() answers none for it where a Mac would
// send a message to freed memory.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace appkit {

class WindowObject;

namespace simulated {

class ViewRegistry {
  public:
    // The one table of the process. Every module that links the simulation reaches this same
    // table, which is why the simulation is a shared library rather than a copy in each module.
    static ViewRegistry& shared();

    // Makes a view held by `window` (none: in no window) and returns its address.
    const void* add(std::shared_ptr<WindowObject> window);
    // False when the address names no live view.
    bool remove(const void* address);
    bool setWindow(const void* address, std::shared_ptr<WindowObject> window);
    // The window of the live view at `address`; null when the address names no live view or the
    // view is in no window.
    std::shared_ptr<WindowObject> windowOf(const void* address) const;

  private:
    // A view holds its window, as a window's content view keeps it on screen here; AppKit's own
    // ownership runs the other way, which the handle's user cannot tell apart.
    struct ViewObject {
        std::shared_ptr<WindowObject> window;
    };

    // Views are made and looked up on the user-interface thread, but the lock keeps the table
    // itself sound if a test touches it from another thread.
    mutable std::mutex mutex_;
    std::unordered_map<const void*, std::unique_ptr<ViewObject>> views_;
};

}  // namespace simulated
}  // namespace appkit
