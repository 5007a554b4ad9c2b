// The target that builds a precompiled header which other targets reuse.
