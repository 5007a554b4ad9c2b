// The executable that builds a precompiled header other executables reuse (never run).
int main() {
    return 0;
}
