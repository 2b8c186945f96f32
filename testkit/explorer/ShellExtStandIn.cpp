// A small library that the stand-in surrogate loads under the shell extension's file
// name, so that its module list names the extension as a real surrogate's would.

extern "C" __attribute__((visibility("default"))) int SorvaneShellStandIn() {
    return 1;
}
