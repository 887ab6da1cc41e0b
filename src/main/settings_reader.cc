// The strict reader of desktop-state.json. It works on the parser's events
// rather than on a parsed tree, because a tree forgets what the acceptance
// rules depend on: a key given twice, and whether a number was written with
// a fraction or an exponent.

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/settings.h"

namespace tolvo::shell {

namespace {

using Json = nlohmann::json;

// Where the next value goes.
enum class Slot { Settings, Workspace, Window, Zoom, Width, Height, X, Y, Maximized, Skip };

// Position matters here: a record may also be written as an array, and element i fills entry i.
// `[null, [1200, 800, 0, 0, false], 1.25]` leaves the workspace absent, fills the window in the
// order below and sets the zoom to 1.25. Reordering either table changes what such text means.
constexpr Slot kSettingsFields[] = {Slot::Workspace, Slot::Window, Slot::Zoom};
constexpr Slot kWindowFields[] = {Slot::Width, Slot::Height, Slot::X, Slot::Y, Slot::Maximized};

Slot settings_field(std::string_view key) {
  if (key == "workspace") return Slot::Workspace;
  if (key == "window") return Slot::Window;
  if (key == "zoom") return Slot::Zoom;
  return Slot::Skip;
}

// A key that matches nothing maps to Skip, so its value is read and dropped instead of refused.
Slot window_field(std::string_view key) {
  if (key == "width") return Slot::Width;
  if (key == "height") return Slot::Height;
  if (key == "x") return Slot::X;
  if (key == "y") return Slot::Y;
  if (key == "maximized") return Slot::Maximized;
  return Slot::Skip;
}

// Each value callback asks next_slot() where its value belongs, then stores it, drops it or
// refuses it. Returning false stops the parse. Fields are stored as they arrive, so `settings` may
// be half filled after a failure and is meaningful only when the whole parse succeeds.
class SettingsSax {
 public:
  DesktopSettings settings;
  // The first failure, empty while none has occurred.
  std::string error;

  // The three top-level fields are optional and simply stay unset. A null inside a window, or as
  // the whole text, is refused.
  bool null() {
    switch (next_slot()) {
      case Slot::Workspace:
      case Slot::Window:
      case Slot::Zoom:
      case Slot::Skip:
        return true;  // an absent value
      default:
        return refuse("null");
    }
  }

  bool boolean(bool value) {
    Slot slot = next_slot();
    if (slot == Slot::Maximized) {
      window_.maximized = value;
      return true;
    }
    return slot == Slot::Skip || refuse("a boolean");
  }

  // The flag tells integer() which of the two forms holds the value. One signed 64-bit type could
  // not carry the upper half of the unsigned range.
  bool number_integer(Json::number_integer_t value) { return integer(value < 0, value, value); }
  bool number_unsigned(Json::number_unsigned_t value) { return integer(false, 0, value); }

  bool number_float(Json::number_float_t value, const std::string&) {
    Slot slot = next_slot();
    if (slot == Slot::Zoom) {
      settings.zoom = value;
      return true;
    }
    return slot == Slot::Skip || refuse("a number with a fraction or exponent");
  }

  bool string(std::string& value) {
    Slot slot = next_slot();
    if (slot == Slot::Workspace) {
      settings.workspace = std::filesystem::path(value);
      return true;
    }
    return slot == Slot::Skip || refuse("a string");
  }

  // JSON text has no binary values, but the parser's event interface requires the callback.
  bool binary(Json::binary_t&) { return refuse("binary data"); }

  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }

  bool key(std::string& key) {
    Frame& frame = frames_.back();
    // Keys inside a skipped object are not looked at, so repeats there pass.
    if (frame.kind == Slot::Skip) return true;
    Slot field = frame.kind == Slot::Settings ? settings_field(key) : window_field(key);
    if (field != Slot::Skip) {
      std::size_t bit = static_cast<std::size_t>(field);
      // `{"zoom": 1, "zoom": 2}` stops at the second key, before its value is read. Unknown keys
      // set no bit and may repeat.
      if (frame.seen.test(bit)) return fail("duplicate field `" + key + "`");
      frame.seen.set(bit);
    }
    frame.pending = field;
    return true;
  }

  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

 private:
  // One open object or array. The slot number serves as the bit index in `seen`, so Slot must stay
  // below 16 values.
  struct Frame {
    Slot kind;  // Settings, Window or Skip
    bool array = false;
    std::size_t index = 0;      // arrays: the next element
    Slot pending = Slot::Skip;  // objects: the field of the last key
    std::bitset<16> seen;       // objects: the fields read so far
  };

  bool fail(std::string message) {
    // Later failures never replace the first message. That lets too_long() report its own error
    // although the caller then refuses the returned slot as well.
    if (error.empty()) error = std::move(message);
    return false;
  }

  std::string record_name() const {
    return !frames_.empty() && frames_.back().kind == Slot::Window ? "struct WindowState"
                                                                   : "struct DesktopSettings";
  }

  bool refuse(const char* what) {
    return fail(std::string("invalid type: ") + what + " in " + record_name());
  }

  // The slot the next value fills, consuming an array position.
  Slot next_slot() {
    // With nothing open, the value is the outermost one and must be the settings record itself.
    if (frames_.empty()) return Slot::Settings;
    Frame& frame = frames_.back();
    if (frame.kind == Slot::Skip) return Slot::Skip;
    // An object's slot was chosen by the key event that precedes every value.
    if (!frame.array) return frame.pending;
    std::size_t i = frame.index++;
    if (frame.kind == Slot::Settings) {
      return i < std::size(kSettingsFields) ? kSettingsFields[i] : too_long();
    }
    return i < std::size(kWindowFields) ? kWindowFields[i] : too_long();
  }

  Slot too_long() {
    fail("trailing elements in " + record_name());
    return Slot::Settings;  // a slot no value is accepted in
  }

  bool start(bool array) {
    if (!error.empty()) return false;
    // Skipped values keep a frame too, so deep text would cost memory for nothing.
    if (frames_.size() >= SETTINGS_NESTING_LIMIT) {
      return fail("nesting deeper than " + std::to_string(SETTINGS_NESTING_LIMIT) + " levels");
    }
    Slot slot = next_slot();
    // too_long() returns Settings, so its error has to be caught here before the switch looks at
    // the slot.
    if (!error.empty()) return false;
    switch (slot) {
      case Slot::Settings:
        if (!frames_.empty()) return refuse(array ? "an array" : "an object");
        [[fallthrough]];
      case Slot::Skip:
        break;
      case Slot::Window:
        // Starts from defaults so that nothing carries over into the window being read.
        window_ = WindowState{};
        break;
      default:
        return refuse(array ? "an array" : "an object");
    }
    frames_.push_back(Frame{slot, array});
    return true;
  }

  bool end() {
    // A copy, because the pop below would leave a reference dangling.
    Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.kind == Slot::Window) {
      // A window needs all five fields: five array elements, or five distinct known keys. The
      // settings record has no such check, so `{}` and `[]` are accepted with every field absent.
      bool complete = frame.array ? frame.index == std::size(kWindowFields)
                                  : frame.seen.count() == std::size(kWindowFields);
      if (!complete) return fail("missing fields in struct WindowState");
      settings.window = window_;
    }
    return true;
  }

  bool integer(bool negative, int64_t signed_value, uint64_t unsigned_value) {
    Slot slot = next_slot();
    switch (slot) {
      case Slot::Zoom:
        settings.zoom = negative ? double(signed_value) : double(unsigned_value);
        return true;
      case Slot::Width:
      case Slot::Height: {
        if (negative || unsigned_value > std::numeric_limits<uint32_t>::max()) {
          return fail("invalid value: integer out of range for u32");
        }
        (slot == Slot::Width ? window_.width : window_.height) = uint32_t(unsigned_value);
        return true;
      }
      case Slot::X:
      case Slot::Y: {
        int64_t value =
            negative ? signed_value : int64_t(std::min<uint64_t>(unsigned_value, INT64_MAX));
        if (value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max()) {
          return fail("invalid value: integer out of range for i32");
        }
        (slot == Slot::X ? window_.x : window_.y) = int32_t(value);
        return true;
      }
      case Slot::Skip:
        return true;
      default:
        return refuse("an integer");
    }
  }

  std::vector<Frame> frames_;
  // The window being assembled; end() copies it into `settings` only once it is complete.
  WindowState window_;
};

}  // namespace

std::expected<DesktopSettings, std::string> parse_settings(std::string_view text) {
  // The parser would skip a byte-order mark; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("a byte-order mark is not JSON");
  SettingsSax sax;
  // Strict mode makes anything but whitespace after the first value an error, and comments are
  // errors too.
  bool ok = Json::sax_parse(text, &sax, Json::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  if (!ok) return std::unexpected(sax.error.empty() ? "invalid settings text" : sax.error);
  return std::move(sax.settings);
}

}  // namespace tolvo::shell
