// Every compressor on arbitrary bytes, each stream read back by the strict
// decoders in tests/decoders: the bytes must come back unchanged, and
// only the refusals that the formats call for are allowed. A first byte with
// bit 0 set turns the rest into runs first: pairs of a value and a count
// (1..256, times 257 with bit 1 set), reaching the long runs and matches that
// short fuzz inputs cannot hold.

#include "compress/registry.h"
#include "decompress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> input;
    if (size > 0 && (data[0] & 1)) {
        const size_t scale = data[0] & 2 ? 257 : 1, limit = 70000; // just past 64 KB
        for (size_t i = 1; i + 1 < size && input.size() < limit; i += 2)
            input.insert(input.end(), (data[i + 1] + size_t(1)) * scale, data[i]);
        input.resize(std::min(input.size(), limit));
    } else if (size > 0) {
        input.assign(data + 1, data + size);
    }

    bool all_values = true;
    {
        bool seen[256] = {};
        for (uint8_t b : input)
            seen[b] = true;
        for (bool s : seen)
            all_values = all_values && s;
    }
    for (const std::string& format : compress_format_names()) {
        std::vector<uint8_t> stream;
        try {
            stream = compress(format, input.data(), input.size());
        } catch (const std::invalid_argument& e) {
            const bool empty_refused =
                input.empty() && (format == "aplib" || format == "zx0" || format == "zx0classic");
            if (empty_refused || (format == "nesrle" && all_values))
                continue;
            std::fprintf(stderr, "%s refused %zu bytes: %s\n", format.c_str(), input.size(),
                         e.what());
            std::abort();
        }
        try {
            if (decompress(format, stream) != input) {
                std::fprintf(stderr, "%s: %zu bytes decode differently\n", format.c_str(),
                             input.size());
                std::abort();
            }
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "%s: %zu bytes give a bad stream: %s\n", format.c_str(),
                         input.size(), e.what());
            std::abort();
        }
    }
    return 0;
}
