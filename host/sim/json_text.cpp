/*
 * Appends JSON values to one string through nlohmann's serializer. The typed methods store their
 * argument in a reusable Json of the matching type and pass it to value(), which serializes it and
 * then has escapeRawControls() rewrite just the new text.
 */
#include "host/sim/json_text.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace vh {

using Json = nlohmann::ordered_json;

// Needed because the serializer, not asked for pure ASCII, leaves DEL and U+0080 to U+009F raw.
void escapeRawControls(std::string& json, std::size_t from) {
    for (std::size_t i = from; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        const bool del = byte == 0x7F;
        // Valid UTF-8: a C2 lead byte is followed by 80 to BF.
        const bool c1 = byte == 0xC2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) < 0xA0;
        if (!del && !c1) continue;
        const unsigned code = del ? 0x7Fu : static_cast<unsigned char>(json[i + 1]);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
        json.replace(i, del ? 1 : 2, escaped, 6);
        i += 5;
    }
}

struct JsonText::Values {
    // The adapter keeps a reference to `out`, which has to stay in place as long as this object is
    // used. Invalid UTF-8 is replaced, not thrown on.
    explicit Values(std::string& out)
        : serializer(std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(out), ' ',
                     Json::error_handler_t::replace) {}

    void write(const Json& v) { serializer.dump(v, false, false, 0); }

    nlohmann::detail::serializer<Json> serializer;
    Json string = Json::string_t{};  // its storage is reused
    Json floating = 0.0;
    Json signedInteger = std::int64_t{0};
    Json unsignedInteger = std::uint64_t{0};
    Json boolean = false;
    Json null = nullptr;
};

JsonText::JsonText() : values(std::make_unique<Values>(out)) {}

// Defined here, where Values is complete, as unique_ptr needs to delete it.
JsonText::~JsonText() = default;

JsonText& JsonText::value(const Json& v) {
    const std::size_t start = out.size();
    values->write(v);
    escapeRawControls(out, start);
    return *this;
}

JsonText& JsonText::string(std::string_view s) {
    values->string.get_ref<Json::string_t&>().assign(s);
    return value(values->string);
}

// NaN and the infinities come out as null.
JsonText& JsonText::number(double v) {
    values->floating.get_ref<Json::number_float_t&>() = v;
    return value(values->floating);
}

JsonText& JsonText::signedInteger(std::int64_t v) {
    values->signedInteger.get_ref<Json::number_integer_t&>() = v;
    return value(values->signedInteger);
}

JsonText& JsonText::unsignedInteger(std::uint64_t v) {
    values->unsignedInteger.get_ref<Json::number_unsigned_t&>() = v;
    return value(values->unsignedInteger);
}

JsonText& JsonText::boolean(bool v) {
    values->boolean.get_ref<Json::boolean_t&>() = v;
    return value(values->boolean);
}

JsonText& JsonText::null() { return value(values->null); }

}  // namespace vh
