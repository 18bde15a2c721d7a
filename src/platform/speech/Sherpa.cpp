/*
 * Opens the bundled sherpa-onnx library on first use and resolves its functions by name, so a
 * library, version or function that does not fit surfaces as an Error with its detail.
 */
#include "platform/files/Places.h"
#include "platform/speech/SherpaPrivate.h"

#include <dlfcn.h>

namespace orvane::sherpa {

namespace {

void* find(void* library, const std::string& name) {
    void* address = dlsym(library, ("SherpaOnnx" + name).c_str());
    if (!address)
        throw Error(SpeechRuntimeError::libraryUnavailable, 0, name);
    return address;
}

void* load() {
    void* library = dlopen((places::bundle() / "lib/orvane/libsherpa-onnx-c-api.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw Error(SpeechRuntimeError::libraryUnavailable, 0, dlerror());
    const std::string found = reinterpret_cast<const char* (*)()>(find(library, "GetVersionStr"))();
    // The struct layouts fit one version, so any other is refused. The throw leaves the static in
    // symbol() unset, and the next call tries again.
    if (found != version)
        throw Error(SpeechRuntimeError::libraryUnavailable, 0, "version " + found);
    return library;
}

} // namespace

void* symbol(const char* name) {
    static void* const library = load();
    return find(library, name);
}

} // namespace orvane::sherpa
