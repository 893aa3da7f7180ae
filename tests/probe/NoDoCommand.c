/* A library named like the probe library that lacks do_command. */
int tremlets_something_else(void) { return 42; }
