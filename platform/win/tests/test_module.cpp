// A small library for the loader's tests: two exports and a counter that shows whether two
// loads share one copy.
extern "C" int KjTestModuleAdd(int a, int b) { return a + b; }

extern "C" int KjTestModuleNextCount() {
  static int count = 0;
  return ++count;
}
