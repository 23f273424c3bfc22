/* A library for the tests of LoadLibrary; two builds answer differently. */
int w32_testmod_answer(void) { return W32_TESTMOD_ANSWER; }
