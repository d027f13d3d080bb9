// A plain library without the module exports, for the loader's tests.
extern "C" int PlainLibraryValue() { return 7; }
