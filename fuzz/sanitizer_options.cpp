// Linked into the fuzz targets and the replay drivers of the sanitizer builds.

// The loader asks for the pixel block with a non-throwing new and reports a
// refused block itself, so the allocator must return null there as the
// system's does. A block beyond 1 GiB counts as refused: the sanitizer would
// otherwise write an eighth of its size as shadow when freeing it, which makes
// such inputs slow and can pass the fuzzer's memory limit.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
