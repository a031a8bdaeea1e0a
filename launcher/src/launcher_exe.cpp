// The launcher program's entry point.
#include "main.hpp"

int main(int argc, char** argv) { return launcher::main(argc, argv); }
