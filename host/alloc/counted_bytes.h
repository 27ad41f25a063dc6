// Output accounting for tests and benchmarks: a file that keeps nothing and
// counts the bytes written to it.
#pragma once

#include <cstdint>
#include <streambuf>

namespace vh::alloc {

class CountedBytes : public std::streambuf {
public:
    std::uint64_t bytes = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += static_cast<std::uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        ++bytes;
        return traits_type::not_eof(c);
    }
};

}  // namespace vh::alloc
