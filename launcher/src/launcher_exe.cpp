// The launcher program's entry point.
#include "launcher/main.hpp"

int main(int argc, char** argv) { return launcher::main(argc, argv); }
