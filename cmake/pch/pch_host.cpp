// The target that builds a precompiled header which test programs reuse.
