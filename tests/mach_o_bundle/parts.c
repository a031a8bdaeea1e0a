/* Every Mach-O file of the test, one part each, chosen by a definition: enough calls that each
   load is a real one. */
int core_value(void);
int text_value(void);
int image_value(void);
int base_value(void);
int window_value(void);

#if defined(CORE)
int core_value(void) { return 1; }
#elif defined(TEXT)
int text_value(void) { return core_value() + 1; }
#elif defined(IMAGE)
int image_value(void) { return core_value() + 2; }
#elif defined(BASE)
int base_value(void) { return core_value() + 3; }
#elif defined(LAUNCHER)
int main(void) { return text_value() + image_value() + base_value(); }
#elif defined(WINDOW)
int window_value(void) { return core_value() + image_value(); }
#elif defined(WINDOW_CHANGED)
int window_value(void) { return core_value() - image_value(); }
#endif
