// The event log's lines, caught on their way to the terminal: a stream that
// writes through to another and keeps each completed line for the viewers.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace vh::fly {

class LogLines : public std::ostream {
public:
    // `through` is written as before, or nothing when null.
    explicit LogLines(std::ostream* through) : std::ostream(&buffer), buffer(through) {}

    // The lines completed since the last call, moved into `into` (cleared first).
    void take(std::vector<std::string>& into) {
        into.clear();
        into.swap(buffer.lines);
    }
    bool hasLines() const { return !buffer.lines.empty(); }

private:
    struct Buffer : std::streambuf {
        explicit Buffer(std::ostream* through) : out(through) {}
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            put(traits_type::to_char_type(c));
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            for (std::streamsize i = 0; i < n; ++i) put(s[i]);
            return n;
        }
        int sync() override {
            if (out != nullptr) out->flush();
            return 0;
        }
        void put(char ch) {
            if (out != nullptr) out->put(ch);
            if (ch != '\n') return partial.push_back(ch);
            // A copy takes just the line's size; the partial line keeps its
            // capacity for the next (a fleet's creation writes a line per vessel).
            lines.emplace_back(partial);
            partial.clear();
        }
        std::ostream* out;
        std::string partial;
        std::vector<std::string> lines;
    };
    Buffer buffer;
};

}  // namespace vh::fly
