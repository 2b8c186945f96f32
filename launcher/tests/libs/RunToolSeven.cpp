// A stand-in add-in library whose tool entry returns 7.
extern "C" __attribute__((visibility("default"))) int RunTool() {
    return 7;
}
