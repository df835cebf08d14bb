// The patch library a release publishes beside its setup program. Corvane
// loads it once its signature verifies and keeps it loaded until it ends,
// so fixes can reach running installations between two setup programs. This
// release has nothing to fix: the library only tells which patch it is. A
// later one does its work from its own initialisation.

extern "C" __attribute__((visibility("default"))) const char* lumbra_patch_level() {
    return LUMBRA_PATCH_LEVEL;
}
