// A global the sanitizers register under its unit's name: the path the batch was compiled by.
int relative_compile_probe_one[4] = {1, 2, 3, 4};
