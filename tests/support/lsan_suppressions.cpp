// LeakSanitizer asks for this in sanitizer builds: fontconfig, under Qt,
// keeps its caches for the life of the process and never frees them, and on
// a real display Qt's D-Bus connection keeps a buffer of libdbus likewise.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
