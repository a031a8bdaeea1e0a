// The batch's second file: one file alone is compiled as itself, not in a batch.
int relative_compile_probe_two[4] = {5, 6, 7, 8};
