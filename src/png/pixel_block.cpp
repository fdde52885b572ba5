#include "png/pixel_block.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

#ifndef TILVERT_PLAIN_BLOCKS
namespace {

constexpr size_t huge_page = size_t(2) << 20;

} // namespace
#endif

void block_release::operator()(uint8_t* block) const
{
    if (mapped_bytes == 0)
        delete[] block;
    else if (block)
        munmap(block, mapped_bytes);
}

pixel_block allocate_block(size_t bytes)
{
#ifndef TILVERT_PLAIN_BLOCKS
    if (bytes >= huge_page && bytes <= SIZE_MAX - 2 * huge_page) {
        // Mapped one huge page longer, then trimmed to a huge-page boundary
        // at both ends, so that the whole block can be backed by huge pages.
        const size_t length = (bytes + huge_page - 1) / huge_page * huge_page;
        void* mapping = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return pixel_block();
        auto* start = static_cast<uint8_t*>(mapping);
        const size_t lead =
            (huge_page - reinterpret_cast<uintptr_t>(start) % huge_page) % huge_page;
        if (lead > 0)
            munmap(start, lead);
        if (huge_page - lead > 0)
            munmap(start + lead + length, huge_page - lead);
#ifdef MADV_HUGEPAGE
        madvise(start + lead, length, MADV_HUGEPAGE); // a hint: without it, small pages
#endif
        return pixel_block(start + lead, block_release{length});
    }
#endif
    return pixel_block(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
}
