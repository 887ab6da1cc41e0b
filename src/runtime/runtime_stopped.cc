/*
 * Writes and reads the JSON notice that a runtime has stopped. Reading feeds the payload to a SAX
 * handler whose callbacks return false on the first error, which ends the parse. For a value
 * inside a container, field() decides from the depth, the outer shape and the last key or element
 * index what it fills; the value is then stored, refused or skipped. result() finally hands out
 * either the first error or the complete pair.
 */
#include "runtime/runtime_stopped.h"

#include <optional>

namespace tolvo::runtime {
namespace {

using platform::Json;

constexpr std::string_view RECORD = "struct RuntimeStopped";

// A SAX reader, so that repeated keys are seen (a DOM parse keeps only the
// last) and skipped values are never built.
class RuntimeStoppedReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return other("null"); }
  bool boolean(bool) { return other("boolean"); }
  bool number_integer(number_integer_t value) {
    if (depth_ == 0) return not_a_record("integer");
    const Field target = field();
    if (target != Field::id) return mismatch(target, "integer");
    // The parser sends only integers written with a minus sign here. -1 is refused, while -0
    // arrives as 0 and is accepted.
    if (value < 0) {
      return fail("invalid value: integer `" + std::to_string(value) + "`, expected u64");
    }
    runtime_id_ = static_cast<uint64_t>(value);
    return true;
  }
  bool number_unsigned(number_unsigned_t value) {
    if (depth_ == 0) return not_a_record("integer");
    const Field target = field();
    if (target != Field::id) return mismatch(target, "integer");
    runtime_id_ = value;
    return true;
  }
  // Fractions, exponents and integers beyond 64 bits all arrive here.
  bool number_float(number_float_t, const string_t& text) {
    return other("floating point `" + text + "`");
  }
  bool string(string_t& value) {
    if (depth_ == 0) return not_a_record("string");
    const Field target = field();
    if (target != Field::status) return mismatch(target, "string");
    status_ = std::move(value);
    return true;
  }
  bool binary(binary_t&) { return other("binary"); }

  bool start_object(std::size_t) { return start_container(Shape::object, "map"); }
  bool key(string_t& name) {
    // Deeper keys belong to a value that is being skipped; they must not replace key_ or count as
    // duplicates.
    if (depth_ != 1) return true;
    key_ = name;
    // The exchange marks the key as seen and returns the earlier mark, so the second occurrence
    // fails before its value is read.
    if (name == "runtimeId" && std::exchange(seen_id_key_, true)) {
      return fail("duplicate field `runtimeId`");
    }
    if (name == "status" && std::exchange(seen_status_key_, true)) {
      return fail("duplicate field `status`");
    }
    return true;
  }
  bool end_object() {
    if (--depth_ != 0) return true;
    if (!runtime_id_) return fail("missing field `runtimeId`");
    if (!status_) return fail("missing field `status`");
    return true;
  }
  bool start_array(std::size_t) { return start_container(Shape::array, "sequence"); }
  bool end_array() {
    if (--depth_ != 0) return true;
    // Surplus elements are skipped but still counted, so [7,"x",1] fails only here, with length 3.
    if (elements_ != 2) {
      return fail("invalid length " + std::to_string(elements_) + ", expected " +
                  std::string(RECORD) + " with 2 elements");
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    return fail(error.what());
  }

  std::expected<RuntimeStopped, std::string> result() const {
    if (!error_.empty()) return std::unexpected(error_);
    // Both optionals are filled when there is no error: the end of the outermost object checks
    // them, and an array of length 2 has passed an id and a text through field().
    return RuntimeStopped{*runtime_id_, *status_};
  }

 private:
  enum class Shape { none, object, array };
  enum class Field { id, status, skipped };

  // Which field the value now starting fills; called once per value, as it
  // counts the elements of an array.
  Field field() {
    if (depth_ != 1) return Field::skipped;
    if (shape_ == Shape::array) {
      const size_t index = elements_++;
      return index == 0 ? Field::id : index == 1 ? Field::status : Field::skipped;
    }
    return key_ == "runtimeId" ? Field::id : key_ == "status" ? Field::status : Field::skipped;
  }

  bool not_a_record(const std::string& kind) {
    return fail("invalid type: " + kind + ", expected " + std::string(RECORD));
  }

  bool mismatch(Field target, const std::string& kind) {
    if (target == Field::id) return fail("invalid type: " + kind + ", expected u64");
    if (target == Field::status) return fail("invalid type: " + kind + ", expected a string");
    // A skipped value may have any type; true lets the parse go on.
    return true;
  }

  bool other(const std::string& kind) {
    if (depth_ == 0) return not_a_record(kind);
    return mismatch(field(), kind);
  }

  bool start_container(Shape shape, const std::string& kind) {
    if (depth_ == 0) {
      shape_ = shape;
      ++depth_;
      return true;
    }
    // Asked before the depth grows, so the container is judged as a value of its parent:
    // {"runtimeId":{}} fails as a map where a u64 is expected, and a nested array counts as one
    // element.
    const Field target = field();
    ++depth_;
    return mismatch(target, kind);
  }

  bool fail(std::string error) {
    // The first error is kept, as it names the cause.
    if (error_.empty()) error_ = std::move(error);
    return false;
  }

  Shape shape_ = Shape::none;
  // The number of open containers: 0 outside the record, 1 directly in it, more inside a skipped
  // value.
  int depth_ = 0;
  size_t elements_ = 0;
  std::string key_;
  bool seen_id_key_ = false;
  bool seen_status_key_ = false;
  std::optional<uint64_t> runtime_id_;
  std::optional<std::string> status_;
  std::string error_;
};

}  // namespace

Json runtime_stopped_json(const RuntimeStopped& notice) {
  Json json = Json::object();
  json["runtimeId"] = notice.runtime_id;
  json["status"] = notice.status;
  return json;
}

std::expected<RuntimeStopped, std::string> read_runtime_stopped(std::string_view payload) {
  RuntimeStoppedReader reader;
  try {
    // The returned bool can be ignored, because a refusal by the reader or a syntax error has left
    // its text in error_.
    Json::sax_parse(payload, &reader);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return reader.result();
}

}  // namespace tolvo::runtime
