/*
 * Converts between Value trees and big-endian AMF0 bytes. Encoding appends to the caller's vector
 * and recurses through encode for nested containers. Decoding moves one cursor forward: read_value
 * picks the format from the marker byte, and read_properties calls back into it for property
 * values. A failed read leaves the cursor where it stopped, so a Reader must not be resumed after
 * an error. The byte count behind charge is never reset, so successive reads on one Reader share
 * its bound.
 */
#include "relay_engine/rtmp/amf0.hpp"

#include <bit>
#include <cstring>

namespace rtmp::amf0 {
namespace {

enum Marker : std::uint8_t {
  number_marker = 0x00,
  boolean_marker = 0x01,
  string_marker = 0x02,
  object_marker = 0x03,
  null_marker = 0x05,
  undefined_marker = 0x06,
  ecma_array_marker = 0x08,
  object_end_marker = 0x09,
  strict_array_marker = 0x0A,
  date_marker = 0x0B,
  long_string_marker = 0x0C,
};

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_double(std::vector<std::uint8_t>& out, double d) {
  auto bits = std::bit_cast<std::uint64_t>(d);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// Property names are short strings without marker.
void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
  // The length field has 16 bits, so a longer name is cut: 70000 bytes become FF FF and the first
  // 65535 bytes.
  auto n = name.size() > 0xFFFF ? std::size_t{0xFFFF} : name.size();
  put_u16(out, static_cast<std::uint16_t>(n));
  out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
}

// Serves both objects and ECMA arrays. An empty name followed by the end marker closes the list,
// so {"a": true} becomes 00 01 61 01 01 00 00 09.
void put_properties(std::vector<std::uint8_t>& out, const Properties& props) {
  for (const auto& [name, value] : props) {
    put_name(out, name);
    encode(value, out);
  }
  out.push_back(0);
  out.push_back(0);
  out.push_back(object_end_marker);
}

}  // namespace

// These three are defined here because Value is still incomplete where the header declares the
// structs. Order counts: the same properties in another order compare unequal.
bool Object::operator==(const Object& o) const { return properties == o.properties; }
bool EcmaArray::operator==(const EcmaArray& o) const { return properties == o.properties; }
bool StrictArray::operator==(const StrictArray& o) const { return items == o.items; }

const Properties* Value::properties() const {
  if (auto* o = std::get_if<Object>(&v)) return &o->properties;
  if (auto* a = std::get_if<EcmaArray>(&v)) return &a->properties;
  return nullptr;
}

// A linear scan, so the earliest of duplicate names wins. The pointer refers into `props` and is
// invalid once that vector reallocates or dies.
const Value* find(const Properties& props, std::string_view name) {
  for (const auto& p : props)
    if (p.first == name) return &p.second;
  return nullptr;
}

void encode(const Value& value, std::vector<std::uint8_t>& out) {
  struct Visitor {
    std::vector<std::uint8_t>& out;
    void operator()(double d) const {
      out.push_back(number_marker);
      put_double(out, d);
    }
    void operator()(bool b) const {
      out.push_back(boolean_marker);
      out.push_back(b ? 1 : 0);
    }
    void operator()(const std::string& s) const {
      // 65535 bytes still fit the short form (02 FF FF); 65536 need the long one (0C 00 01 00 00).
      if (s.size() <= 0xFFFF) {
        out.push_back(string_marker);
        put_u16(out, static_cast<std::uint16_t>(s.size()));
      } else {
        out.push_back(long_string_marker);
        put_u32(out, static_cast<std::uint32_t>(s.size()));
      }
      out.insert(out.end(), s.begin(), s.end());
    }
    void operator()(const Object& o) const {
      out.push_back(object_marker);
      put_properties(out, o.properties);
    }
    void operator()(Null) const { out.push_back(null_marker); }
    void operator()(Undefined) const { out.push_back(undefined_marker); }
    void operator()(const EcmaArray& a) const {
      out.push_back(ecma_array_marker);
      put_u32(out, static_cast<std::uint32_t>(a.properties.size()));
      put_properties(out, a.properties);
    }
    void operator()(const StrictArray& a) const {
      out.push_back(strict_array_marker);
      put_u32(out, static_cast<std::uint32_t>(a.items.size()));
      // No end marker follows the items, so the count written above is the reader's sole way to
      // find the end.
      for (const auto& item : a.items) encode(item, out);
    }
    void operator()(const Date& d) const {
      out.push_back(date_marker);
      put_double(out, d.ms);
      // The cast keeps the two's complement bits: a zone of -60 is written as FF C4.
      put_u16(out, static_cast<std::uint16_t>(d.zone));
    }
  };
  std::visit(Visitor{out}, value.v);
}

std::vector<std::uint8_t> encode_all(std::span<const Value> values) {
  std::vector<std::uint8_t> out;
  for (const auto& v : values) encode(v, out);
  return out;
}

bool Reader::charge(std::size_t bytes) {
  // tree_bytes_ never exceeds the limit, so this subtraction cannot wrap, whereas adding `bytes`
  // first could overflow.
  if (bytes > limits_.max_tree_bytes - tree_bytes_) return false;
  tree_bytes_ += bytes;
  return true;
}

// Reads a big-endian length of 2 or 4 bytes, then that many bytes, without checking that they are
// valid UTF-8. Both bounds compare against what remains, so a huge length cannot wrap the cursor.
// The charge comes before the string is allocated.
core::Result<std::string> Reader::read_utf8(std::size_t length_bytes) {
  if (bytes_.size() - pos_ < length_bytes) return core::fail("AMF0_TRUNCATED");
  std::size_t n = 0;
  for (std::size_t i = 0; i < length_bytes; ++i) n = (n << 8) | bytes_[pos_ + i];
  pos_ += length_bytes;
  if (bytes_.size() - pos_ < n) return core::fail("AMF0_TRUNCATED");
  if (!charge(n)) return core::fail("AMF0_LIMIT");
  std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
  pos_ += n;
  return s;
}

core::Result<Properties> Reader::read_properties(std::size_t depth) {
  Properties props;
  for (;;) {
    auto name = read_utf8(2);
    if (!name) return name.take_error();
    // An empty name ends the list only when the end marker follows. Otherwise it is an ordinary
    // name: 00 00 05 reads as a property "" holding null.
    if (name->empty()) {
      if (at_end()) return core::fail("AMF0_TRUNCATED");
      if (bytes_[pos_] == object_end_marker) {
        ++pos_;
        return props;
      }
    }
    // Tested after the end marker, so a container holding exactly the maximum can still close.
    if (props.size() >= limits_.max_container_items) return core::fail("AMF0_LIMIT");
    // Pays for the pair's slot; read_utf8 has already charged the name's bytes.
    if (!charge(sizeof(Property))) return core::fail("AMF0_LIMIT");
    auto value = read_value(depth);
    if (!value) return value.take_error();
    props.emplace_back(std::move(*name), std::move(*value));
  }
}

core::Result<Value> Reader::read() { return read_value(0); }

// `depth` is the number of containers around this value. The marker is consumed first, then each
// case checks its own length. Slots are charged by whoever stores the result, so this method
// charges none for the value it returns.
core::Result<Value> Reader::read_value(std::size_t depth) {
  if (at_end()) return core::fail("AMF0_TRUNCATED");
  const std::uint8_t marker = bytes_[pos_++];
  auto need = [&](std::size_t n) { return bytes_.size() - pos_ >= n; };
  // u32 and dbl read without a bounds check; `need` has to succeed before either is called.
  auto u32 = [&] {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[pos_++];
    return v;
  };
  auto dbl = [&] {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | bytes_[pos_++];
    return std::bit_cast<double>(bits);
  };
  switch (marker) {
    case number_marker:
      if (!need(8)) return core::fail("AMF0_TRUNCATED");
      return Value(dbl());
    case boolean_marker:
      if (!need(1)) return core::fail("AMF0_TRUNCATED");
      return Value(bytes_[pos_++] != 0);
    case string_marker: {
      auto s = read_utf8(2);
      if (!s) return s.take_error();
      return Value(std::move(*s));
    }
    case long_string_marker: {
      auto s = read_utf8(4);
      if (!s) return s.take_error();
      return Value(std::move(*s));
    }
    case null_marker:
      return Value(Null{});
    case undefined_marker:
      return Value(Undefined{});
    case object_marker:
    case ecma_array_marker: {
      // Bounds the recursion as well as the data. With max_depth 16, sixteen nested containers
      // pass and the seventeenth, met at depth 16, fails.
      if (depth + 1 > limits_.max_depth) return core::fail("AMF0_DEPTH");
      if (marker == ecma_array_marker) {
        // The count is only a hint (peers get it wrong); the end marker rules.
        if (!need(4)) return core::fail("AMF0_TRUNCATED");
        pos_ += 4;
      }
      auto props = read_properties(depth + 1);
      if (!props) return props.take_error();
      if (marker == object_marker) return Value(Object{std::move(*props)});
      return Value(EcmaArray{std::move(*props)});
    }
    case strict_array_marker: {
      if (depth + 1 > limits_.max_depth) return core::fail("AMF0_DEPTH");
      if (!need(4)) return core::fail("AMF0_TRUNCATED");
      const std::uint32_t count = u32();
      if (count > limits_.max_container_items) return core::fail("AMF0_LIMIT");
      // Every item takes at least one byte: a count beyond the input is a lie.
      if (count > bytes_.size() - pos_) return core::fail("AMF0_TRUNCATED");
      // All slots are charged before reserve, so a large count is refused before it costs memory.
      // Contents of the items, such as string bytes, are charged as they are read.
      if (!charge(std::size_t{count} * sizeof(Value))) return core::fail("AMF0_LIMIT");
      StrictArray array;
      array.items.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        auto item = read_value(depth + 1);
        if (!item) return item.take_error();
        array.items.push_back(std::move(*item));
      }
      return Value(std::move(array));
    }
    case date_marker: {
      if (!need(10)) return core::fail("AMF0_TRUNCATED");
      Date d;
      d.ms = dbl();
      // The bytes are joined as an int and then narrowed, which restores the sign: FF C4 gives
      // -60.
      d.zone = static_cast<std::int16_t>((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
      pos_ += 2;
      return Value(d);
    }
    default:
      return core::fail("AMF0_MARKER");
  }
}

// All or nothing: an error in a later value discards those already decoded. Empty input gives an
// empty vector. The container item limit also caps the number of top-level values.
core::Result<std::vector<Value>> decode_all(std::span<const std::uint8_t> bytes, Limits limits) {
  Reader reader(bytes, limits);
  std::vector<Value> values;
  while (!reader.at_end()) {
    if (values.size() >= limits.max_container_items) return core::fail("AMF0_LIMIT");
    // read charges no slot for a top-level value, so it is paid for here, before decoding.
    if (!reader.charge_value()) return core::fail("AMF0_LIMIT");
    auto v = reader.read();
    if (!v) return v.take_error();
    values.push_back(std::move(*v));
  }
  return values;
}

}  // namespace rtmp::amf0
