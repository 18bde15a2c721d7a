// The sanitizers look these functions up by name.

extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// Caches that system libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libdbus-1\n"
           "leak:cpuinfo_x86_linux_init\n";
}

// These libraries are not instrumented, and guard their memory with futexes and atomics that the sanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libsecret-1.so\n"
           "called_from_lib:libgcrypt.so\n"
           "race:pa_mutex_lock\n"
           "race:libonnxruntime.so\n"
           "race:libsherpa-onnx-c-api.so\n"
           // FFmpeg hands a frame from its decoding threads to ours through its own atomics.
           "race:libavcodec.so\n"
           "race:libavutil.so\n";
}
