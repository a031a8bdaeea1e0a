// The launcher program's entry point.
#include "main.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitized build only. The window module and the libraries it loads keep thread-local
// variables in blocks the loader allocates for each thread; this compiler's sanitizer guesses
// each block's bounds from its address and a header it expects before it, and when the guess is
// wrong its leak check reads outside the block and crashes (about one windowed run in two).
// Each block stays a heap allocation that the thread's own block table points to, so the leak
// check still sees what they hold.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) { return launcher::main(argc, argv); }
