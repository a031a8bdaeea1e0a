// librsvg lays text out through pango and fontconfig, which keep process-wide caches for the
// life of the process; LeakSanitizer would report them at exit.

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libgobject-2.0.so\n"
           "leak:libharfbuzz.so\n";
}
