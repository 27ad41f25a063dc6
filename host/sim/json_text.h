// JSON text written straight into a string kept across uses, with no document
// built: every value goes through the library's serializer (its escaping, its
// number format); keys and punctuation are the caller's own ASCII text.
// Strings from modules and files may be any bytes: invalid UTF-8 is replaced
// by U+FFFD, so the text stays valid JSON, and no control character is left
// raw (see escapeRawControls).
//
// The text's storage is kept: once it has grown to the longest text written,
// writing again allocates nothing (values go through scratch values the
// writer keeps).
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace vh {

// The library escapes the C0 controls in strings but leaves DEL and the C1
// controls (U+0080 to U+009F) raw, and a terminal that shows the file obeys
// them; this writes them \u007f and \u0080 to \u009f, from byte `from` of
// the valid JSON text `json` on. Outside strings JSON holds no such byte.
void escapeRawControls(std::string& json, std::size_t from = 0);

class JsonText {
public:
    JsonText();
    ~JsonText();
    JsonText(const JsonText&) = delete;  // the serializer writes into `out` itself
    JsonText& operator=(const JsonText&) = delete;

    const std::string& text() const { return out; }
    // Empties the text, keeping its storage.
    void clear() { out.clear(); }
    void reserve(std::size_t bytes) { out.reserve(bytes); }
    // Hands the text over and leaves the writer empty; its storage goes
    // with the text.
    std::string take() {
        std::string taken = std::move(out);
        out.clear();
        return taken;
    }

    // The caller's own text as it stands: punctuation and keys that need no
    // escaping.
    JsonText& raw(std::string_view s) {
        out += s;
        return *this;
    }
    JsonText& raw(char c) {
        out += c;
        return *this;
    }

    // Any value, as the library's dump() writes it.
    JsonText& value(const nlohmann::ordered_json& v);
    JsonText& string(std::string_view s);
    // As the library writes a double: 0.25, 3.0, 1e-06; null when not finite.
    JsonText& number(double v);
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    JsonText& integer(Integer v) {
        if constexpr (std::is_signed_v<Integer>)
            return signedInteger(v);
        else
            return unsignedInteger(v);
    }
    JsonText& boolean(bool v);
    JsonText& null();

private:
    JsonText& signedInteger(std::int64_t v);
    JsonText& unsignedInteger(std::uint64_t v);

    std::string out;
    struct Values;
    std::unique_ptr<Values> values;  // the serializer and its scratch values
};

}  // namespace vh
