// The launcher program: data folder, log, engine, then the window or, with "--update-only",
// the update without a window.
#pragma once

namespace launcher {

// The program's exit status: 0 on success (and after the window has closed), 1 on failure.
// `argv` is the process's whole argument list, its own name first.
int main(int argc, char** argv);

}  // namespace launcher
