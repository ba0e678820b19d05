/*
 * Converts between the bytes of a component stream and a tree of StreamObject. Reading moves one
 * position forward through the data: after the signature, each object takes its names, its
 * properties up to a zero byte and its children up to another, recursing for each child. Writing
 * walks the tree in the same order and appends to one string. Both directions report trouble by
 * throwing StreamError, so a caller gets a whole result or none.
 */
#include "platform/com/ComponentStream.h"

#include <limits>

namespace platform::com {

namespace {

constexpr std::string_view kSignature = "TPF0";
// Real forms nest a few levels; this only stops a hostile stream.
constexpr int kMaxDepth = 64;

// Cursor over the caller's bytes, which must outlive it; the strings it returns are copies. pos_
// never passes the end, because each advance is checked first.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    StreamObject Object(int depth)
    {
        // The root has depth 0, so 65 levels are accepted and the next one fails before the
        // recursion can use up the stack.
        if (depth > kMaxDepth)
            Fail("objects nested too deep");
        StreamObject obj;
        // Filer flags (inherited, child position, inline) precede the class name.
        if ((Peek() & 0xF0) == 0xF0) {
            // The low four bits are the flags. With 0x02 set, a tagged integer follows and must be
            // read past to reach the class name; neither it nor the flags are kept in the object.
            std::uint8_t flags = Byte() & 0x0F;
            if (flags & 0x02)
                IntegerValue(Tag());
        }
        obj.className = ShortString();
        obj.name = ShortString();
        // A property starts with the length byte of its name, so a zero there can only be the end
        // of the list. The child list below ends the same way.
        while (Peek() != 0) {
            StreamProperty p;
            p.name = ShortString();
            p.value = Value();
            obj.properties.push_back(std::move(p));
        }
        Byte();
        while (Peek() != 0)
            obj.children.push_back(Object(depth + 1));
        Byte();
        return obj;
    }

    void Signature()
    {
        // substr shortens its result for data under four bytes, so such input fails here as a bad
        // signature.
        if (data_.substr(0, 4) != kSignature)
            Fail("no \"TPF0\" signature");
        pos_ = 4;
    }

private:
    [[noreturn]] void Fail(const std::string& why) const
    {
        throw StreamError("Component stream: " + why + " at offset " + std::to_string(pos_));
    }
    void Need(std::size_t n) const
    {
        // Subtracting from the size, not adding to pos_, keeps a huge n from wrapping around and
        // passing the test.
        if (data_.size() - pos_ < n)
            Fail("unexpected end of data");
    }
    std::uint8_t Peek() const
    {
        Need(1);
        return static_cast<std::uint8_t>(data_[pos_]);
    }
    std::uint8_t Byte()
    {
        std::uint8_t b = Peek();
        ++pos_;
        return b;
    }
    std::uint32_t LittleEndian(int bytes)
    {
        Need(bytes);
        std::uint32_t v = 0;
        // Lowest byte first: 34 12 gives 0x34 | 0x12 << 8 = 0x1234.
        for (int i = 0; i < bytes; ++i)
            v |= std::uint32_t(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
        pos_ += bytes;
        return v;
    }
    std::string Bytes(std::size_t n)
    {
        // Checked before the copy, so a false 32-bit length fails without allocating that much.
        Need(n);
        std::string s(data_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    std::string ShortString() { return Bytes(Byte()); }
    StreamValueType Tag() { return static_cast<StreamValueType>(Byte()); }

    std::int32_t IntegerValue(StreamValueType t)
    {
        // The narrow casts restore the sign: FE as Int8 is -2, and FF FF as Int16 is -1.
        switch (t) {
        case StreamValueType::Int8: return static_cast<std::int8_t>(Byte());
        case StreamValueType::Int16: return static_cast<std::int16_t>(LittleEndian(2));
        case StreamValueType::Int32: return static_cast<std::int32_t>(LittleEndian(4));
        // Steps back over the tag so that the reported offset is that of the tag, not of the byte
        // after it.
        default: --pos_; Fail("integer expected");
        }
    }

    StreamValue Value()
    {
        const std::size_t at = pos_;
        StreamValue v;
        v.type = Tag();
        switch (v.type) {
        case StreamValueType::Int8:
        case StreamValueType::Int16:
        case StreamValueType::Int32: v.integer = IntegerValue(v.type); break;
        case StreamValueType::String:
        case StreamValueType::Ident: v.text = ShortString(); break;
        case StreamValueType::LString: v.text = Bytes(LittleEndian(4)); break;
        case StreamValueType::False:
        case StreamValueType::True: break;
        case StreamValueType::Set:
            // The empty string that ends the set is consumed here and not stored.
            for (std::string m = ShortString(); !m.empty(); m = ShortString())
                v.set.push_back(std::move(m));
            break;
        default:
            // Back to the tag, for the offset in the message.
            pos_ = at;
            Fail("unsupported value type " + std::to_string(int(v.type)));
        }
        return v;
    }

    std::string_view data_;
    std::size_t pos_ = 0;
};

void PutShort(std::string& out, std::string_view s)
{
    // The length has to fit in one byte; the message quotes only the first 40 bytes.
    if (s.size() > 255)
        throw StreamError("Component stream: \"" + std::string(s.substr(0, 40)) + "...\" is longer than 255 bytes");
    out += static_cast<char>(s.size());
    out += s;
}

void PutLE(std::string& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends the tag and then the payload that Reader::Value expects for it.
void PutValue(std::string& out, const StreamValue& v)
{
    auto tag = [&out](StreamValueType t) { out += static_cast<char>(t); };
    if (v.IsInteger()) {
        // Keep the tag that was read, widened only when the value needs it.
        const std::int32_t n = v.integer;
        if (v.type == StreamValueType::Int8 && n >= -128 && n <= 127) {
            tag(StreamValueType::Int8);
            PutLE(out, std::uint32_t(n), 1);
        } else if (v.type != StreamValueType::Int32 && n >= -32768 && n <= 32767) {
            // An Int8 value changed to 200 ends up here and is written as 03 C8 00, while an Int16
            // holding 5 stays an Int16.
            tag(StreamValueType::Int16);
            PutLE(out, std::uint32_t(n), 2);
        } else {
            tag(StreamValueType::Int32);
            PutLE(out, std::uint32_t(n), 4);
        }
        return;
    }
    switch (v.type) {
    case StreamValueType::String:
    case StreamValueType::LString:
        // A String that has grown past 255 bytes becomes an LString; a short LString keeps its
        // tag.
        if (v.type == StreamValueType::String && v.text.size() <= 255) {
            tag(StreamValueType::String);
            PutShort(out, v.text);
        } else {
            if (v.text.size() > std::numeric_limits<std::int32_t>::max())
                throw StreamError("Component stream: string too long");
            tag(StreamValueType::LString);
            PutLE(out, std::uint32_t(v.text.size()), 4);
            out += v.text;
        }
        return;
    case StreamValueType::Ident:
        tag(v.type);
        PutShort(out, v.text);
        return;
    case StreamValueType::False:
    case StreamValueType::True:
        tag(v.type);
        return;
    case StreamValueType::Set:
        tag(v.type);
        for (const auto& m : v.set) {
            // An empty member would be written as a zero length, which the reader takes for the
            // end of the set.
            if (m.empty())
                throw StreamError("Component stream: empty set member");
            PutShort(out, m);
        }
        out += '\0';
        return;
    default:
        throw StreamError("Component stream: property without a value");
    }
}

// Recurses through the children; an exception leaves out partly filled.
void PutObject(std::string& out, const StreamObject& obj)
{
    // A length byte of 0 would end the child list and one of 0xF0 and up
    // reads as filer flags: an empty flags prefix keeps such names readable.
    if (obj.className.empty() || obj.className.size() >= 0xF0)
        out += '\xF0';
    PutShort(out, obj.className);
    PutShort(out, obj.name);
    for (const auto& p : obj.properties) {
        if (p.name.empty())
            throw StreamError("Component stream: property without a name");
        PutShort(out, p.name);
        PutValue(out, p.value);
    }
    // Ends the properties; it is needed even when there are none, as is the zero after the
    // children.
    out += '\0';
    for (const auto& c : obj.children)
        PutObject(out, c);
    out += '\0';
}

} // namespace

StreamValue StreamValue::Int(std::int32_t v)
{
    StreamValue s;
    // For example, 100 becomes Int8, 200 Int16 and 40000 Int32.
    s.type = v >= -128 && v <= 127 ? StreamValueType::Int8
             : v >= -32768 && v <= 32767 ? StreamValueType::Int16
                                         : StreamValueType::Int32;
    s.integer = v;
    return s;
}

StreamValue StreamValue::Str(std::string text)
{
    StreamValue s;
    s.type = text.size() <= 255 ? StreamValueType::String : StreamValueType::LString;
    s.text = std::move(text);
    return s;
}

StreamValue StreamValue::Ident(std::string text)
{
    StreamValue s;
    s.type = StreamValueType::Ident;
    s.text = std::move(text);
    return s;
}

StreamValue StreamValue::Bool(bool b)
{
    StreamValue s;
    s.type = b ? StreamValueType::True : StreamValueType::False;
    return s;
}

StreamValue StreamValue::Set(std::vector<std::string> members)
{
    StreamValue s;
    s.type = StreamValueType::Set;
    s.set = std::move(members);
    return s;
}

bool StreamValue::IsInteger() const
{
    return type == StreamValueType::Int8 || type == StreamValueType::Int16 || type == StreamValueType::Int32;
}

// Exact, case-sensitive match; the first of several equal names wins. The pointer leads into
// properties and is valid only until that vector changes.
const StreamValue* StreamObject::Find(std::string_view property) const
{
    for (const auto& p : properties)
        if (p.name == property)
            return &p.value;
    return nullptr;
}

StreamObject ReadComponentStream(std::string_view data)
{
    Reader r(data);
    r.Signature();
    return r.Object(0);
}

std::string WriteComponentStream(const StreamObject& object)
{
    std::string out(kSignature);
    PutObject(out, object);
    return out;
}

} // namespace platform::com
