/* A tiny shared object the runtime's tests load by name. */
int rt_test_plugin_answer(void) { return 42; }
