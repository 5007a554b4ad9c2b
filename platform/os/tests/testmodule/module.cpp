// The test module's one export besides its resources.
extern "C" __attribute__((visibility("default"))) int QorTestModuleAnswer(int x) {
    return x * 2 + 1;
}
