/* Every Mach-O file of the test, one part each, chosen by a definition: enough calls that each
   load is a real one. */
int core_value(void);
int text_value(void);
int image_value(void);
int base_value(void);
int window_value(void);
int outer_value(void);
int inner_value(void);
/* Weak import: a missing definition leaves the address null rather than failing the load. */
int weak_value(void) __attribute__((weak_import));
int universal_value(void);
int framework_value(void);
int late_value(void);
int later_value(void);
int uses_value(void);

#if defined(CORE)
/* One macro per build picks the part; the core variants differ only in the value returned. */
int core_value(void) { return 1; }
#elif defined(CORE_UPGRADED)
int core_value(void) { return 7; }
#elif defined(CORE_REBUILT)
int core_value(void) { return 3; }
#elif defined(TEXT)
int text_value(void) { return core_value() + 1; }
#elif defined(IMAGE)
int image_value(void) { return core_value() + 2; }
#elif defined(BASE)
int base_value(void) { return core_value() + 3; }
#elif defined(INNER)
int inner_value(void) { return 4; }
#elif defined(OUTER)
int outer_value(void) { return 5; }
#elif defined(WEAK)
int weak_value(void) { return 6; }
#elif defined(UNIVERSAL)
int universal_value(void) { return 8; }
#elif defined(FRAMEWORK)
int framework_value(void) { return 9; }
#elif defined(LATE)
int late_value(void) { return 10; }
#elif defined(LATER)
int later_value(void) { return 11; }
#elif defined(USES)
/* With core returning 1, base gives 4, so this gives 16. */
int uses_value(void) { return base_value() + 12; }
#elif defined(LAUNCHER)
/* With core returning 1, the sum is 2 + 3 + 4 + 5 + 8 + 9 = 31. */
int main(void) {
    return text_value() + image_value() + base_value() + outer_value() + universal_value() + framework_value();
}
#elif defined(WINDOW)
/* The null test adds 6 only when the weak part is present: 10 with core returning 1, else 4. */
int window_value(void) { return core_value() + image_value() + (weak_value ? weak_value() : 0); }
#elif defined(WINDOW_CHANGED)
/* Subtracts image, so with core returning 1 this gives 1 - 3 + 10 + 11 = 19. */
int window_value(void) { return core_value() - image_value() + late_value() + later_value(); }
#elif defined(CALLS_CORE)
int main(void) { return core_value(); }
#elif defined(CALLS_USES)
/* With core returning 1, this returns 16 + 4 = 20. */
int main(void) { return uses_value() + base_value(); }
#endif
