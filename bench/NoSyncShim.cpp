// Preloaded into a benchmark run to show what the rescue costs without making the new file
// durable: the sync calls succeed at once.
extern "C" {
int fsync(int) {
    return 0;
}
int fdatasync(int) {
    return 0;
}
void sync() {}
int syncfs(int) {
    return 0;
}
}
