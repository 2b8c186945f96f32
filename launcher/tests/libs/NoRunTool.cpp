// An unrelated library under the add-in library's name: it has no tool entry.
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 3;
}
