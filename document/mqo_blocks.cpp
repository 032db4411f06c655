#include "document/mqo_blocks.hpp"

#include <cstdint>

bool skipBlock(s3d::TextReader& reader) {
    s3d::StringView line;
    std::int64_t depth = 1;
    while (reader.readLineView(line)) {
        if (opensBlock(line)) {
            ++depth;
        } else if (closesByAnyBrace(line)) {
            if (--depth == 0) return false;
        }
    }
    return true;
}
