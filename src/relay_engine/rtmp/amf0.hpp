// AMF0 values, encoder and bounds-checked decoder.
//
// Strings up to 65535 bytes encode as String (0x02), longer ones as Long
// String (0x0C); both decode to `std::string`. Objects and ECMA arrays keep
// their property order. The decoder never reads past its input, limits nesting
// depth and container sizes, and returns an error for any unknown marker
// (including AMF3 switch, references, typed objects, XML).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace rtmp::amf0 {

struct Value;

using Property = std::pair<std::string, Value>;
using Properties = std::vector<Property>;

struct Null {
  bool operator==(const Null&) const = default;
};
struct Undefined {
  bool operator==(const Undefined&) const = default;
};
struct Object {
  Properties properties;
  bool operator==(const Object&) const;
};
struct EcmaArray {
  Properties properties;
  bool operator==(const EcmaArray&) const;
};
struct StrictArray {
  std::vector<Value> items;
  bool operator==(const StrictArray&) const;
};
struct Date {
  double ms = 0;          // milliseconds since the Unix epoch
  std::int16_t zone = 0;  // time zone field, sent as 0 by every modern peer
  bool operator==(const Date&) const = default;
};

struct Value {
  using Variant = std::variant<double, bool, std::string, Object, Null, Undefined, EcmaArray,
                               StrictArray, Date>;
  Variant v;

  Value() : v(Null{}) {}
  Value(double d) : v(d) {}
  Value(int i) : v(static_cast<double>(i)) {}
  Value(std::uint32_t i) : v(static_cast<double>(i)) {}
  Value(bool b) : v(b) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(Object o) : v(std::move(o)) {}
  Value(Null n) : v(n) {}
  Value(Undefined u) : v(u) {}
  Value(EcmaArray a) : v(std::move(a)) {}
  Value(StrictArray a) : v(std::move(a)) {}
  Value(Date d) : v(d) {}

  bool operator==(const Value& o) const { return v == o.v; }

  const double* number() const { return std::get_if<double>(&v); }
  const bool* boolean() const { return std::get_if<bool>(&v); }
  const std::string* string() const { return std::get_if<std::string>(&v); }
  // Properties of an Object or an ECMA array, nullptr otherwise.
  const Properties* properties() const;
  bool is_null() const { return std::holds_alternative<Null>(v); }
};

// First property named `name`, or nullptr.
const Value* find(const Properties& props, std::string_view name);

struct Limits {
  std::size_t max_depth = 16;            // nested containers
  std::size_t max_container_items = 4096;  // properties or items per container
  // The decoded values of one message in memory (an estimate: value slots,
  // property names, string bytes). A small message of many tiny values would
  // otherwise decode to a tree many times its size.
  std::size_t max_tree_bytes = 1024 * 1024;
};

void encode(const Value& value, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> encode_all(std::span<const Value> values);

// Reads values one after another from a byte span; never past its end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes, Limits limits = {})
      : bytes_(bytes), limits_(limits) {}

  bool at_end() const { return pos_ >= bytes_.size(); }
  std::size_t position() const { return pos_; }
  // Counts a value slot the caller keeps for one more read value; false when
  // the tree bound is crossed.
  bool charge_value() { return charge(sizeof(Value)); }

  core::Result<Value> read();

 private:
  core::Result<Value> read_value(std::size_t depth);
  core::Result<std::string> read_utf8(std::size_t length_bytes);
  core::Result<Properties> read_properties(std::size_t depth);
  bool charge(std::size_t bytes);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  Limits limits_;
  std::size_t tree_bytes_ = 0;
};

// Decodes every value of a message body (commands, data messages), within
// one tree bound for all of them.
core::Result<std::vector<Value>> decode_all(std::span<const std::uint8_t> bytes, Limits limits = {});

}  // namespace rtmp::amf0
