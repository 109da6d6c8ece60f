// The panel's test fixture: a Node-API module, never shipped, through which tests play the host's
// window system. It makes simulated views and windows, hands out their handle buffers, moves and
// destroys views, and reads a window's settings straight from the simulation, so that what the
// panel did is checked without going through the panel. It also reads a module's Node-API
// version symbol, which script cannot reach.
//
// Views are named in script by their address, as a BigInt. Every function runs on the script
// thread that calls it.
#include <dlfcn.h>
#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "window_control.h"

namespace {

using appkit::simulated::WindowKind;

// Bytes after the address in a longer handle: not zero, so that a reader that wrongly takes them
// as part of the address sees a different one.
constexpr unsigned char handlePadding = 0xA5;
constexpr std::size_t maxArguments = 2;

struct Arguments {
    napi_value values[maxArguments] = {};
    std::size_t count = 0;
};

Arguments arguments(napi_env env, napi_callback_info info) {
    Arguments result;
    result.count = maxArguments;
    napi_get_cb_info(env, info, &result.count, result.values, nullptr, nullptr);
    return result;
}

napi_value fail(napi_env env, const char* message) {
    napi_throw_type_error(env, nullptr, message);
    return nullptr;
}

// A view's address from a BigInt argument.
std::optional<const void*> viewAddress(napi_env env, napi_value value) {
    std::uint64_t address = 0;
    bool lossless = false;
    if (napi_get_value_bigint_uint64(env, value, &address, &lossless) != napi_ok || !lossless) {
        return std::nullopt;
    }
    // Script names views by their address, so the number is turned back into one here.
    return reinterpret_cast<const void*>(  // NOLINT(performance-no-int-to-ptr)
        static_cast<std::uintptr_t>(address));
}

// The window kind named by a string: "normal", "withoutPrivateMethod", "refusesToStopHiding", or
// "noWindow" for none. `known` is false for any other value.
std::optional<WindowKind> windowKind(napi_env env, napi_value value, bool& known) {
    char text[32] = {};
    std::size_t length = 0;
    known = napi_get_value_string_utf8(env, value, text, sizeof text, &length) == napi_ok;
    const std::string_view name{text, length};
    if (name == "normal") {
        return WindowKind::normal;
    }
    if (name == "withoutPrivateMethod") {
        return WindowKind::withoutPreventsActivation;
    }
    if (name == "refusesToStopHiding") {
        return WindowKind::refusesToStopHiding;
    }
    known = known && name == "noWindow";
    return std::nullopt;
}

napi_value scriptBoolean(napi_env env, bool value) {
    napi_value result = nullptr;
    napi_get_boolean(env, value, &result);
    return result;
}

// createView(kind) -> the new view's address.
napi_value createView(napi_env env, napi_callback_info info) {
    const Arguments args = arguments(env, info);
    bool known = false;
    const std::optional<WindowKind> kind = windowKind(env, args.values[0], known);
    if (args.count != 1 || !known) {
        return fail(env,
                    "createView(kind): kind is normal, withoutPrivateMethod, "
                    "refusesToStopHiding or noWindow");
    }
    napi_value result = nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(appkit::simulated::makeView(kind));
    napi_create_bigint_uint64(env, address, &result);
    return result;
}

// viewHandle(view, byteLength = 8) -> a buffer holding the address in its first 8 bytes, in
// native byte order, as the host's window system hands it out.
napi_value viewHandle(napi_env env, napi_callback_info info) {
    const Arguments args = arguments(env, info);
    const std::optional<const void*> address = viewAddress(env, args.values[0]);
    std::uint32_t byteLength = sizeof(const void*);
    if (args.count == 2 && napi_get_value_uint32(env, args.values[1], &byteLength) != napi_ok) {
        return fail(env, "viewHandle(view, byteLength): byteLength is a number");
    }
    if (!address || byteLength < sizeof(const void*)) {
        return fail(env, "viewHandle(view, byteLength): a BigInt view and at least 8 bytes");
    }
    void* data = nullptr;
    napi_value result = nullptr;
    napi_create_buffer(env, byteLength, &data, &result);
    std::memset(data, handlePadding, byteLength);
    std::memcpy(data, &*address, sizeof(const void*));
    return result;
}

// moveView(view, kind) -> false when the view is gone.
napi_value moveView(napi_env env, napi_callback_info info) {
    const Arguments args = arguments(env, info);
    const std::optional<const void*> address = viewAddress(env, args.values[0]);
    bool known = false;
    const std::optional<WindowKind> kind = windowKind(env, args.values[1], known);
    if (args.count != 2 || !address || !known) {
        return fail(env, "moveView(view, kind): a BigInt view and a window kind");
    }
    return scriptBoolean(env, appkit::simulated::moveView(*address, kind));
}

// destroyView(view) -> false when the view was already gone.
napi_value destroyView(napi_env env, napi_callback_info info) {
    const Arguments args = arguments(env, info);
    const std::optional<const void*> address = viewAddress(env, args.values[0]);
    if (args.count != 1 || !address) {
        return fail(env, "destroyView(view): a BigInt view");
    }
    return scriptBoolean(env, appkit::simulated::destroyView(*address));
}

// windowState(view) -> { canHide, preventsActivation }, or null when the view is gone or in no
// window.
napi_value windowState(napi_env env, napi_callback_info info) {
    const Arguments args = arguments(env, info);
    const std::optional<const void*> address = viewAddress(env, args.values[0]);
    if (args.count != 1 || !address) {
        return fail(env, "windowState(view): a BigInt view");
    }
    const std::optional<appkit::simulated::WindowState> state =
        appkit::simulated::windowStateOfView(*address);
    napi_value result = nullptr;
    if (!state) {
        napi_get_null(env, &result);
        return result;
    }
    napi_create_object(env, &result);
    napi_set_named_property(env, result, "canHide", scriptBoolean(env, state->canHide));
    napi_set_named_property(env, result, "preventsActivation",
                            scriptBoolean(env, state->preventsActivation));
    return result;
}

// handleOnly(handle) -> true for a buffer of at least 8 bytes. It makes the same Node-API calls
// as one panel call and sends no message, so benchmarks can set the panel's cost against it.
napi_value handleOnly(napi_env env, napi_callback_info info) {
    std::size_t argumentCount = 1;
    napi_value argument = nullptr;
    void* data = nullptr;
    std::size_t byteLength = 0;
    const bool named =
        napi_get_cb_info(env, info, &argumentCount, &argument, nullptr, nullptr) == napi_ok &&
        argumentCount == 1 && napi_get_buffer_info(env, argument, &data, &byteLength) == napi_ok &&
        byteLength >= sizeof(const void*);
    return scriptBoolean(env, named);
}

// moduleApiVersion(path) -> what node_api_module_get_api_version_v1 of the module at `path`
// answers, or null when the module cannot be opened or has no such symbol. The module is opened
// with lazy binding, so its Node-API references need not resolve for this one call.
napi_value moduleApiVersion(napi_env env, napi_callback_info info) {
    const Arguments args = arguments(env, info);
    char path[4096] = {};
    std::size_t length = 0;
    if (args.count != 1 ||
        napi_get_value_string_utf8(env, args.values[0], path, sizeof path, &length) != napi_ok ||
        length + 1 >= sizeof path) {
        return fail(env, "moduleApiVersion(path): a path");
    }
    napi_value result = nullptr;
    napi_get_null(env, &result);
    void* module = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
        return result;
    }
    using VersionFunction = std::int32_t (*)();
    void* symbol = dlsym(module, "node_api_module_get_api_version_v1");
    if (symbol != nullptr) {
        const auto version = reinterpret_cast<VersionFunction>(symbol);
        napi_create_int32(env, version(), &result);
    }
    dlclose(module);
    return result;
}

void addFunction(napi_env env, napi_value exports, const char* name, napi_callback callback) {
    napi_value function = nullptr;
    napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function);
    napi_set_named_property(env, exports, name, function);
}

}  // namespace

NAPI_MODULE_INIT() {
    addFunction(env, exports, "createView", createView);
    addFunction(env, exports, "viewHandle", viewHandle);
    addFunction(env, exports, "moveView", moveView);
    addFunction(env, exports, "destroyView", destroyView);
    addFunction(env, exports, "windowState", windowState);
    addFunction(env, exports, "handleOnly", handleOnly);
    addFunction(env, exports, "moduleApiVersion", moduleApiVersion);
    return exports;
}
