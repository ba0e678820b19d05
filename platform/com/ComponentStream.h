#pragma once
// The component stream format: "TPF0", then one object (class name, object
// name, typed properties, child objects). Strings are bytes (8-bit).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::com {

// Value tags as they appear in the stream.
enum class StreamValueType : std::uint8_t {
    Null = 0,
    Int8 = 2,
    Int16 = 3,
    Int32 = 4,
    String = 6,   // length byte + bytes
    Ident = 7,    // length byte + bytes: an enumeration value ("bvLowered")
    False = 8,
    True = 9,
    Set = 11,     // identifiers, each length-prefixed, ended by an empty one
    LString = 12, // 32-bit length + bytes
};

struct StreamValue {
    StreamValueType type = StreamValueType::Null;
    std::int32_t integer = 0;        // Int8, Int16, Int32
    std::string text;                // String, LString, Ident
    std::vector<std::string> set;    // Set

    static StreamValue Int(std::int32_t v);   // the smallest tag that holds v
    static StreamValue Str(std::string s);
    static StreamValue Ident(std::string s);
    static StreamValue Bool(bool b);
    static StreamValue Set(std::vector<std::string> members);

    bool IsInteger() const;
    bool IsString() const { return type == StreamValueType::String || type == StreamValueType::LString; }
    bool IsBool() const { return type == StreamValueType::False || type == StreamValueType::True; }
    bool boolean() const { return type == StreamValueType::True; }
    friend bool operator==(const StreamValue&, const StreamValue&) = default;
};

struct StreamProperty {
    std::string name; // may be dotted: "Font.Name"
    StreamValue value;
    friend bool operator==(const StreamProperty&, const StreamProperty&) = default;
};

struct StreamObject {
    std::string className;
    std::string name;
    std::vector<StreamProperty> properties;
    std::vector<StreamObject> children;

    const StreamValue* Find(std::string_view property) const;
    friend bool operator==(const StreamObject&, const StreamObject&) = default;
};

class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one object with its children; bytes after it are ignored. Throws
// StreamError ("... at offset N") for a bad signature, truncation, an
// unknown tag or objects nested too deep.
StreamObject ReadComponentStream(std::string_view data);
// Integers and strings keep their tag (StreamValue::Int and ::Str pick the
// smallest) unless the value needs a bigger one, so whatever was read
// writes back the same. Throws StreamError for a name or identifier longer
// than 255 bytes, an empty property name or set member, or a value without a type.
std::string WriteComponentStream(const StreamObject& object);

} // namespace platform::com
