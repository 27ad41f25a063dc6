#include "host/core/printable.h"

namespace vh {

namespace {

// The bytes at one place of the text: one UTF-8 character (`valid`), or the
// longest start of one that the text holds there, at least one byte. An
// invalid sequence so found is the unit that a decoder replaces with one
// U+FFFD, as the JSON writer does.
struct Piece {
    std::size_t length;
    bool valid;
};

Piece pieceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, true};
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4                                 ? 4
                                                                                               : 0;
    if (length == 0) return {1, false};
    // The second byte's range rules out overlong forms, surrogates and code
    // points past U+10FFFF.
    const unsigned char secondLow = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char secondHigh = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::size_t i = 1;
    for (; i < length && at + i < text.size(); ++i) {
        const unsigned char next = byte(at + i);
        const unsigned char low = i == 1 ? secondLow : 0x80;
        const unsigned char high = i == 1 ? secondHigh : 0xBF;
        if (next < low || next > high) break;
    }
    return {i, i == length};
}

// A C0 control, DEL, or a C1 control (U+0080 to U+009F), of a valid piece.
bool isControl(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return lead < 0x20 || lead == 0x7F;
    return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

void appendEscaped(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
}

void appendReplacement(std::string& out, std::string_view) { out += "\xEF\xBF\xBD"; }

// Appends `text`, control characters escaped and each invalid sequence
// written by `invalid`.
template <class InvalidSequence>
void appendSafe(std::string& out, std::string_view text, InvalidSequence invalid) {
    for (std::size_t at = 0; at < text.size();) {
        const Piece piece = pieceAt(text, at);
        const std::string_view bytes = text.substr(at, piece.length);
        if (!piece.valid)
            invalid(out, bytes);
        else if (isControl(bytes))
            appendEscaped(out, bytes);
        else
            out += bytes;
        at += piece.length;
    }
}

}  // namespace

void appendPrintable(std::string& out, std::string_view text) { appendSafe(out, text, appendEscaped); }

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendPrintable(out, text);
    return out;
}

void appendWellFormed(std::string& out, std::string_view text) { appendSafe(out, text, appendReplacement); }

}  // namespace vh
