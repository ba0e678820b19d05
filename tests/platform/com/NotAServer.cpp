// A loadable module without the server entry points.
extern "C" __attribute__((visibility("default"))) int NotAServer() { return 1; }
